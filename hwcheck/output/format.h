// SPDX-License-Identifier: Apache-2.0
// The output formats a command may be asked for.
#ifndef HWCHECK_OUTPUT_FORMAT_H
#define HWCHECK_OUTPUT_FORMAT_H

namespace hwcheck {

enum class Format { kHuman, kJson, kRaw, kPrometheus };

}  // namespace hwcheck

#endif  // HWCHECK_OUTPUT_FORMAT_H
