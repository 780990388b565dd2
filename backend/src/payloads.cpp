/*
 * Builds the JSON text of the backend's event payloads and status answers. Each public function
 * opens a JsonWriter, writes one object with a fixed set of keys and returns the finished text
 * through take(). Two local helpers write JSON null for an absent value. Because of that, a
 * missing heal report or a missing age still shows its key, with null as the value. Progress
 * percentages come from progress_percent. Only the bootstrap payload clamps the result.
 */
#include "orvane/backend/payloads.hpp"

#include <algorithm>

#include "orvane/backend/sync_job.hpp"
#include "orvane/json/writer.hpp"

namespace orvane {
namespace {

// An absent value is written as null rather than skipped, so the key written just before it always
// gets a value.
void write_optional_integer(JsonWriter& writer, const std::optional<std::int64_t>& value) {
  if (value)
    writer.integer(*value);
  else
    writer.null();
}

void write_heal_info(JsonWriter& writer, const std::optional<HealInfo>& info) {
  // A missing report is written as null in place of the whole object, so "models" or "icons" in
  // heal_status_json can read null.
  if (!info) {
    writer.null();
    return;
  }
  writer.begin_object();
  writer.key("healthy").boolean(info->healthy);
  writer.key("pending").uint(info->pending);
  writer.key("total").uint(info->total);
  writer.key("age_s").integer(info->age_s);
  // This is null when the report had no integer pass_start.
  writer.key("pass_age_s");
  write_optional_integer(writer, info->pass_age_s);
  writer.end_object();
}

}  // namespace

std::string check_status_json(const CheckStatus& status) {
  JsonWriter writer;
  writer.begin_object();
  writer.key("installed_version").uint(status.installed_version);
  writer.key("target_version").uint(status.target_version);
  writer.key("display_version").string(status.display_version);
  writer.key("update_available").boolean(status.update_available);
  writer.key("up_to_date").boolean(status.up_to_date);
  writer.key("client_installed").boolean(status.client_installed);
  writer.key("changelog").begin_array();
  for (const auto& note : status.changelog) writer.string(note);
  writer.end_array();
  // end_object() is chained straight into take(), so the object is closed before its text is
  // handed back.
  return writer.end_object().take();
}

std::string bootstrap_progress_json(BootstrapPhase phase, std::uint64_t done, std::uint64_t total) {
  JsonWriter writer;
  writer.begin_object();
  writer.key("phase").string(bootstrap_phase_name(phase));
  writer.key("downloaded").uint(done);
  writer.key("total").uint(total);
  // Only the bootstrap's percent is capped at 100.
  writer.key("percent").number(std::min(progress_percent(done, total), 100.0));
  return writer.end_object().take();
}

std::string sync_progress_json(std::string_view file, std::uint64_t done, std::uint64_t total) {
  JsonWriter writer;
  writer.begin_object();
  writer.key("file").string(file);
  writer.key("downloaded").uint(done);
  writer.key("total").uint(total);
  // There is no clamp here, so a download that reports more than its total shows a percent above
  // 100.
  writer.key("percent").number(progress_percent(done, total));
  return writer.end_object().take();
}

std::string sync_report_json(const SyncReport& report) {
  JsonWriter writer;
  writer.begin_object();
  writer.key("applied").uint(report.applied);
  writer.key("skipped").uint(report.skipped);
  writer.key("deleted").uint(report.deleted);
  writer.key("bytes").uint(report.bytes);
  writer.key("version").uint(report.version);
  writer.key("realmlist_changed").boolean(report.realmlist_changed);
  return writer.end_object().take();
}

std::string heal_info_json(const HealInfo& info) {
  JsonWriter writer;
  // write_heal_info opens and closes its own object, so take() follows it with no end_object().
  write_heal_info(writer, info);
  return writer.take();
}

std::string heal_status_json(const HealStatus& status) {
  JsonWriter writer;
  writer.begin_object();
  writer.key("models");
  write_heal_info(writer, status.models);
  writer.key("icons");
  write_heal_info(writer, status.icons);
  writer.key("sync_age_s");
  write_optional_integer(writer, status.sync_age_s);
  return writer.end_object().take();
}

}  // namespace orvane
