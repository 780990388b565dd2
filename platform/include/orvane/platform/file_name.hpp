#pragma once
// The names a folder entry may take: those the client's platform, Windows, can hold and open as
// a file or folder, on every platform, so that nothing is written that the client cannot read.

#include <string_view>

namespace orvane {

// True when `name` (UTF-8) is one path step that Windows holds as a file or folder name of its
// own: not empty, "." or ".."; no control character (below U+0020) and none of < > : " / \ | ? *
// (a colon would name a drive or a stream); not ending in a dot or a space (Windows drops them,
// so the name would open another file); and not a reserved device name (CON, PRN, AUX, NUL,
// COM1-COM9, LPT1-LPT9, COM or LPT with a superscript 1, 2 or 3), whatever its letter case and
// whatever extension follows it. Cannot fail.
[[nodiscard]] bool is_portable_name(std::string_view name);

}  // namespace orvane
