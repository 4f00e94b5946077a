# SPDX-License-Identifier: BSD-3-Clause
include $(sort $(wildcard $(BR2_EXTERNAL_MODEM_WATCHDOG_PATH)/package/*/*.mk))
