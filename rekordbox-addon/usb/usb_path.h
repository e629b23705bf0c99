#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tessaro::exporter::rekordbox {

// Why a track path cannot be placed on a device.
enum class UsbPathRefusal {
  None,
  DotComponent,    // a component is exactly "." or ".."
  AbsoluteEscape,  // a drive ("C:") or network ("\\server", "\\?\") prefix: not below the device root
};

UsbPathRefusal usbPathRefusal(std::u16string_view path);

// The track's path relative to the device root as rekordbox writes it: "/" first, every run of
// slashes and backslashes one "/". Nothing when the path is refused (usbPathRefusal).
std::optional<std::u16string> normaliseUsbPath(std::u16string_view path);

// The analysis folder "/PIONEER/USBANLZ/P%03X/%08X" of a normalised path; the hash stops before
// the first zero unit.
std::string usbAnlzFolder(std::u16string_view path);

}  // namespace tessaro::exporter::rekordbox
