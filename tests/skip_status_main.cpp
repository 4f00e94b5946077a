// SPDX-License-Identifier: BSD-3-Clause
// GoogleTest's own main, but ending with the skip status when every case skipped.
#include <gtest/gtest.h>

#include "skip_status.h"

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    return skip_status::run_all_tests();
}
