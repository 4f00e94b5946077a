################################################################################
#
# modem-watchdog
#
################################################################################

# SPDX-License-Identifier: BSD-3-Clause

MODEM_WATCHDOG_RELEASE = $(call qstrip,$(BR2_PACKAGE_MODEM_WATCHDOG_RELEASE))
ifeq ($(MODEM_WATCHDOG_RELEASE),)
# The checkout this tree is part of; its build trees are not sources.
MODEM_WATCHDOG_SITE = $(realpath $(BR2_EXTERNAL_MODEM_WATCHDOG_PATH)/../..)
MODEM_WATCHDOG_SITE_METHOD = local
MODEM_WATCHDOG_OVERRIDE_SRCDIR_RSYNC_EXCLUSIONS = --exclude=/build
# The version is set once, in the checkout's project().
MODEM_WATCHDOG_VERSION = $(shell sed -n 's/^project.modem-watchdog VERSION \([0-9.]*\).*/\1/p' \
	$(MODEM_WATCHDOG_SITE)/CMakeLists.txt)
else
MODEM_WATCHDOG_SOURCE = $(notdir $(MODEM_WATCHDOG_RELEASE))
MODEM_WATCHDOG_SITE = $(patsubst %/,%,$(dir $(MODEM_WATCHDOG_RELEASE)))
MODEM_WATCHDOG_VERSION = $(patsubst modem-watchdog-%.tar.gz,%,$(MODEM_WATCHDOG_SOURCE))
endif
MODEM_WATCHDOG_LICENSE = BSD-3-Clause
MODEM_WATCHDOG_LICENSE_FILES = LICENSE

# The project's own install rules put the start file where the image's init looks: BusyBox
# init and sysvinit both run Buildroot's rcS, which starts each /etc/init.d/S??*.
ifeq ($(BR2_INIT_SYSTEMD),y)
MODEM_WATCHDOG_INIT_FILE = systemd
else ifeq ($(BR2_INIT_OPENRC),y)
MODEM_WATCHDOG_INIT_FILE = openrc
else ifeq ($(BR2_INIT_BUSYBOX)$(BR2_INIT_SYSV),y)
MODEM_WATCHDOG_INIT_FILE = sysv
else
MODEM_WATCHDOG_INIT_FILE = none
endif
MODEM_WATCHDOG_CONF_OPTS = \
	-DMODEM_WATCHDOG_TESTS=OFF \
	-DMODEM_WATCHDOG_INIT=$(MODEM_WATCHDOG_INIT_FILE)

# systemd's preset-all at the end of the build enables the unit; OpenRC needs the link.
define MODEM_WATCHDOG_INSTALL_INIT_OPENRC
	mkdir -p $(TARGET_DIR)/etc/runlevels/default
	ln -sf /etc/init.d/modem-watchdog $(TARGET_DIR)/etc/runlevels/default/modem-watchdog
endef

$(eval $(cmake-package))
