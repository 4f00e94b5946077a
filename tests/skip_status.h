// SPDX-License-Identifier: BSD-3-Clause
// A GoogleTest program whose every case skipped proved nothing: it ends with the skip status, so
// that CTest (SKIP_RETURN_CODE 77) reports it skipped rather than passed.
#pragma once

namespace skip_status {

// The status CTest's SKIP_RETURN_CODE is set to, the one the test scripts exit with too.
constexpr int kSkipped = 77;

// RUN_ALL_TESTS()'s status, or kSkipped when cases ran and each one skipped; the reasons then
// end the output, in one "skipped: ..." line.
int run_all_tests();

} // namespace skip_status
