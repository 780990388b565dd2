#include "orvane/backend/settings.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "build_inputs.hpp"
#include "orvane/engine/json.hpp"
#include "orvane/engine/json_record.hpp"
#include "orvane/platform/fs.hpp"
#include "orvane/platform/process.hpp"
#include "path_text.hpp"

namespace orvane {

std::filesystem::path data_dir() {
  if (const char* local = std::getenv("LOCALAPPDATA"); local != nullptr && *local != '\0')
    return std::filesystem::path(local) / "Orvane";
  if (auto root = user_data_root(); !root.empty()) return root / "Orvane";
  return std::filesystem::path("Orvane");
}

std::filesystem::path config_path() { return data_dir() / "config.json"; }

std::string_view default_origin() { return build_inputs::kDefaultOrigin; }

LauncherConfig default_config() {
  return LauncherConfig{path_text(data_dir() / "Client"), std::string(default_origin())};
}

namespace {

constexpr JsonRecord<LauncherConfig, 2> kLauncherConfig{
    "struct LauncherConfig", "struct LauncherConfig with 2 elements", {{
        json_field<&LauncherConfig::install_path>("install_path"),
        json_field<&LauncherConfig::origin>("origin"),
    }}};

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

IoResult<void> write_new_file(const std::filesystem::path& path, std::string_view text) {
#ifdef _WIN32
  std::unique_ptr<std::FILE, FileCloser> file(::_wfopen(path.c_str(), L"wb"));
#else
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
#endif
  if (!file) return std::unexpected(IoError::from_errno());
  if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size())
    return std::unexpected(IoError::from_errno());
  if (std::fclose(file.release()) != 0) return std::unexpected(IoError::from_errno());
  return {};
}

}  // namespace

std::expected<LauncherConfig, JsonError> parse_launcher_config(std::span<const std::uint8_t> bytes) {
  return read_json_document(bytes, kLauncherConfig);
}

std::expected<LauncherConfig, JsonError> parse_launcher_config(std::string_view bytes) {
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
  if (!bytes) return default_config();
  auto config = parse_launcher_config(std::string_view(*bytes));
  if (!config) return default_config();
  return std::move(*config);
}

IoResult<void> save_launcher_config(const LauncherConfig& config) {
  const std::filesystem::path dir = data_dir();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  const std::filesystem::path target = dir / "config.json";
  std::filesystem::path temporary = target;
  temporary += ".tmp";
  const std::string text = launcher_config_file_text(config);
  if (auto written = write_new_file(temporary, text); !written) {
    std::filesystem::remove(temporary, ec);
    return written;
  }
  if (auto moved = rename_replace(temporary, target); !moved) {
    std::filesystem::remove(temporary, ec);
    return std::unexpected(std::move(moved).error());
  }
  return {};
}

}  // namespace orvane
