// SPDX-License-Identifier: Apache-2.0
// The version hwcheck was built as, defined in the one generated source file
// (cmake/version.cpp.in), so that building another version recompiles that
// file alone.
#ifndef HWCHECK_VERSION_H
#define HWCHECK_VERSION_H

namespace hwcheck {

extern const char kVersion[];

}  // namespace hwcheck

#endif  // HWCHECK_VERSION_H
