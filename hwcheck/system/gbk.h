// SPDX-License-Identifier: Apache-2.0
// GBK to UTF-8 conversion of the reports' display names, through the
// platform's own converter: the C library's iconv on POSIX systems, code
// page 936 on Windows.
#ifndef HWCHECK_SYSTEM_GBK_H
#define HWCHECK_SYSTEM_GBK_H

#include <optional>
#include <string>
#include <string_view>

namespace hwcheck {

class GbkToUtf8 {
public:
    GbkToUtf8();
    ~GbkToUtf8();
    GbkToUtf8(const GbkToUtf8&) = delete;
    GbkToUtf8& operator=(const GbkToUtf8&) = delete;

    // False when the system has no GBK converter; error() then says why
    // and remedy() what the user can do about it.
    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    static const char* remedy();

    // The UTF-8 form of gbk, or nothing for bytes that are not valid GBK.
    std::optional<std::string> Convert(std::string_view gbk);

private:
    bool ok_ = false;
    std::string error_;
    void* converter_ = nullptr;  // the platform's converter, where it has one
};

}  // namespace hwcheck

#endif  // HWCHECK_SYSTEM_GBK_H
