#include "rekordbox-addon/usb/usb_path.h"

#include <array>
#include <cstdint>
#include <cstdio>

namespace tessaro::exporter::rekordbox {
namespace {

bool isSeparator(char16_t unit) { return unit == u'/' || unit == u'\\'; }

bool isAsciiLetter(char16_t unit) { return (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z'); }

// "C:..." names another drive, a leading pair of separators a network share or a device
// namespace ("\\?\", "\\.\"): neither lies below the device root.
bool escapesDeviceRoot(std::u16string_view path) {
  const bool drive = path.size() >= 2 && isAsciiLetter(path[0]) && path[1] == u':';
  const bool network = path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1]);
  return drive || network;
}

std::u16string collapseSeparators(std::u16string_view path) {
  std::u16string result = u"/";
  result.reserve(path.size() + 1);
  for (char16_t unit : path) {
    if (isSeparator(unit)) {
      if (result.back() != u'/') result.push_back(u'/');
    } else {
      result.push_back(unit);
    }
  }
  return result;
}

bool hasDotComponent(std::u16string_view normalised) {
  std::size_t start = 1;
  while (start <= normalised.size()) {
    std::size_t end = normalised.find(u'/', start);
    if (end == std::u16string_view::npos) end = normalised.size();
    const std::u16string_view component = normalised.substr(start, end - start);
    if (component == u"." || component == u"..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

UsbPathRefusal usbPathRefusal(std::u16string_view path) {
  if (escapesDeviceRoot(path)) return UsbPathRefusal::AbsoluteEscape;
  if (hasDotComponent(collapseSeparators(path))) return UsbPathRefusal::DotComponent;
  return UsbPathRefusal::None;
}

std::optional<std::u16string> normaliseUsbPath(std::u16string_view path) {
  if (escapesDeviceRoot(path)) return std::nullopt;
  std::u16string normalised = collapseSeparators(path);
  if (hasDotComponent(normalised)) return std::nullopt;
  return normalised;
}

std::string usbAnlzFolder(std::u16string_view path) {
  std::uint32_t hash = 0;
  for (char16_t unit : path) {
    if (unit == 0) break;
    hash = hash * 888492061u + std::uint32_t{unit} * 37814u;
  }
  hash %= 200003u;
  static constexpr std::array<int, 7> kFolderBits = {0, 2, 6, 7, 9, 13, 16};
  std::uint32_t folder = 0;
  for (std::size_t bit = 0; bit < kFolderBits.size(); ++bit) folder |= ((hash >> kFolderBits[bit]) & 1u) << bit;
  std::array<char, 40> text{};
  std::snprintf(text.data(), text.size(), "/PIONEER/USBANLZ/P%03X/%08X", static_cast<unsigned>(folder),
                static_cast<unsigned>(hash));
  return std::string(text.data());
}

}  // namespace tessaro::exporter::rekordbox
