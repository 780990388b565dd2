/*
 * Places the launcher's data folder under the user data root and keeps its settings in config.json
 * there. Reading the settings never fails: a missing, unreadable or unparsable file yields the
 * defaults. Writing creates the folder and goes through the temporary name config.json.tmp. Two
 * writers emit the same two keys and differ only in layout: compact for serialize_launcher_config
 * and pretty for the file on disk.
 */
#include "orvane/backend/settings.hpp"

#include "build_inputs.hpp"
#include "orvane/json/record.hpp"
#include "orvane/json/writer.hpp"
#include "orvane/platform/fs.hpp"
#include "orvane/platform/native_path.hpp"
#include "orvane/platform/process.hpp"

namespace orvane {

std::filesystem::path data_dir() {
  // With no user data root, the relative path "Orvane" resolves against the process's working
  // folder.
  if (auto root = user_data_root(); !root.empty()) return root / "Orvane";
  return std::filesystem::path("Orvane");
}

std::filesystem::path config_path() { return data_dir() / "config.json"; }

std::string_view default_origin() { return build_inputs::kDefaultOrigin; }

LauncherConfig default_config() {
  // The default install folder is "Client" inside the data folder, given as UTF-8 text.
  return LauncherConfig{path_utf8(data_dir() / "Client"), std::string(default_origin())};
}

namespace {

// This record is what maps the JSON keys install_path and origin onto the config's fields when
// parse_launcher_config reads a document.
constexpr JsonRecord<LauncherConfig, 2> kLauncherConfig{"struct LauncherConfig",
                                                        {{
                                                            json_field<&LauncherConfig::install_path>("install_path"),
                                                            json_field<&LauncherConfig::origin>("origin"),
                                                        }}};

}  // namespace

std::expected<LauncherConfig, JsonError> parse_launcher_config(std::span<const std::uint8_t> bytes) {
  return read_json_document(bytes, kLauncherConfig);
}

std::expected<LauncherConfig, JsonError> parse_launcher_config(std::string_view bytes) {
  // The string's characters are viewed as bytes in place, with no copy, so `bytes` must outlive
  // the call.
  return parse_launcher_config(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string serialize_launcher_config(const LauncherConfig& config) {
  JsonWriter writer(JsonWriter::Style::Compact);
  writer.begin_object().key("install_path").string(config.install_path).key("origin").string(config.origin);
  return writer.end_object().take();
}

std::string launcher_config_file_text(const LauncherConfig& config) {
  JsonWriter writer(JsonWriter::Style::Pretty);
  writer.begin_object().key("install_path").string(config.install_path).key("origin").string(config.origin);
  return writer.end_object().take();
}

LauncherConfig load_startup_config() {
  auto bytes = read_whole_file(config_path());
  // A failed read and a failed parse both fall back to default_config().
  if (!bytes) return default_config();
  auto config = parse_launcher_config(std::string_view(*bytes));
  if (!config) return default_config();
  return std::move(*config);
}

IoResult<void> save_launcher_config(const LauncherConfig& config) {
  const std::filesystem::path dir = data_dir();
  // The folder must exist before the temporary file can be written inside it.
  ORVANE_TRY(create_folders(dir));
  const std::filesystem::path target = dir / "config.json";
  if (auto written = replace_file(target, "config.json.tmp", launcher_config_file_text(config), Durability::Cached);
      !written) {
    // A half-written temporary file is of no use to anyone.
    if (auto folder = Folder::open(dir)) (void)folder->remove("config.json.tmp");
    // The write's own error is returned, and any failure to remove the temporary file is
    // discarded.
    return written;
  }
  return {};
}

}  // namespace orvane
