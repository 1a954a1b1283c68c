// The integer kernels' entries of the table (filled in by int_*.cpp).
#ifndef HWSELFTEST_STRESS_INTEGER_H
#define HWSELFTEST_STRESS_INTEGER_H

#define HWSELFTEST_STRESS_INTEGER_KERNELS

#endif  // HWSELFTEST_STRESS_INTEGER_H
