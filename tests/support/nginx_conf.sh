# Sourced by the scripts that start nginx: fills in nginx.conf.in beside this file.
nginx_conf_template="$(dirname "${BASH_SOURCE[0]}")/nginx.conf.in"

# write_nginx_conf OUT PREFIX PORT ROOT ACCESS_LOG: the configuration of an nginx on
# 127.0.0.1:PORT serving ROOT, keeping its files below PREFIX; ACCESS_LOG is what follows
# access_log ("off", a file, or a file and the "orvane" format).
write_nginx_conf() {
  local conf
  conf=$(<"$nginx_conf_template")
  conf=${conf//@PREFIX@/"$2"}
  conf=${conf//@LISTEN@/"$3"}
  conf=${conf//@ROOT@/"$4"}
  conf=${conf//@ACCESS_LOG@/"$5"}
  conf=${conf//@SERVER@$'\n'/}
  printf '%s\n' "$conf" >"$1"
}
