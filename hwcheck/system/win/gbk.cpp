// SPDX-License-Identifier: Apache-2.0
// GBK to UTF-8 on Windows: code page 936 to UTF-16, then UTF-16 to UTF-8.
// MinGW has no iconv; the system's own tables do the work.
#include <windows.h>

#include <string>

#include "hwcheck/system/gbk.h"

namespace hwcheck {
namespace {

constexpr UINT kGbkCodePage = 936;

}  // namespace

GbkToUtf8::GbkToUtf8() {
    ok_ = IsValidCodePage(kGbkCodePage) != 0;
    if (!ok_) error_ = "code page 936 (GBK) is not installed";
}

GbkToUtf8::~GbkToUtf8() = default;

const char* GbkToUtf8::remedy() {
    return "add the Chinese (Simplified) language support to Windows or use --raw";
}

std::optional<std::string> GbkToUtf8::Convert(std::string_view gbk) {
    if (!ok_) return std::nullopt;
    if (gbk.empty()) return std::string();
    // MB_ERR_INVALID_CHARS: a lead byte without its trail byte or a byte GBK
    // does not use fails the call instead of becoming U+FFFD.
    int inSize = static_cast<int>(gbk.size());
    int wide = MultiByteToWideChar(kGbkCodePage, MB_ERR_INVALID_CHARS, gbk.data(), inSize,
                                   nullptr, 0);
    if (wide <= 0) return std::nullopt;
    std::wstring utf16(static_cast<std::size_t>(wide), L'\0');
    if (MultiByteToWideChar(kGbkCodePage, MB_ERR_INVALID_CHARS, gbk.data(), inSize,
                            utf16.data(), wide) != wide)
        return std::nullopt;
    int size = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), wide, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::nullopt;
    std::string out(static_cast<std::size_t>(size), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, utf16.data(), wide, out.data(), size, nullptr,
                            nullptr) != size)
        return std::nullopt;
    return out;
}

}  // namespace hwcheck
