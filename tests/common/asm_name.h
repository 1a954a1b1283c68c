// SPDX-License-Identifier: Apache-2.0
// The assembler name of a symbol, for declarations that must bind to a name
// the linker makes up (the __wrap_ and __real_ names of --wrap). Targets
// whose C symbols carry a prefix (i386 Windows: "_") get it in front.
#ifndef HWSELFTEST_TESTS_COMMON_ASM_NAME_H
#define HWSELFTEST_TESTS_COMMON_ASM_NAME_H

#define HWSELFTEST_ASM_STRING_(x) #x
#define HWSELFTEST_ASM_STRING(x) HWSELFTEST_ASM_STRING_(x)

// Use as: int Name() HWSELFTEST_ASM_NAME("__wrap_name");
#define HWSELFTEST_ASM_NAME(name) __asm__(HWSELFTEST_ASM_STRING(__USER_LABEL_PREFIX__) name)

#endif  // HWSELFTEST_TESTS_COMMON_ASM_NAME_H
