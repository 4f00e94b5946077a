################################################################################
#
# modem-watchdog
#
################################################################################

# SPDX-License-Identifier: BSD-3-Clause

MODEM_WATCHDOG_RELEASE = $(call qstrip,$(BR2_PACKAGE_MODEM_WATCHDOG_RELEASE))
ifeq ($(MODEM_WATCHDOG_RELEASE),)
# The checkout this tree is part of, by the project's own list of its files: copied afresh
# before each build and each legal-info, so that its build trees and leftovers are neither
# built nor archived.
MODEM_WATCHDOG_CHECKOUT = $(realpath $(BR2_EXTERNAL_MODEM_WATCHDOG_PATH)/../..)
MODEM_WATCHDOG_SITE = $(BUILD_DIR)/modem-watchdog-checkout
MODEM_WATCHDOG_SITE_METHOD = local
# The version is set once, in the checkout's project().
MODEM_WATCHDOG_VERSION = $(shell sed -n 's/^project.modem-watchdog VERSION \([0-9.]*\).*/\1/p' \
	$(MODEM_WATCHDOG_CHECKOUT)/CMakeLists.txt)
# The list is a file, so that a failure to make it stops the build.
define MODEM_WATCHDOG_COPY_CHECKOUT
	rm -rf $(MODEM_WATCHDOG_SITE)
	mkdir -p $(MODEM_WATCHDOG_SITE)
	$(MODEM_WATCHDOG_CHECKOUT)/scripts/checkout-files >$(MODEM_WATCHDOG_SITE).files
	rsync -a --files-from=$(MODEM_WATCHDOG_SITE).files $(MODEM_WATCHDOG_CHECKOUT)/ \
		$(MODEM_WATCHDOG_SITE)/
endef
MODEM_WATCHDOG_PRE_RSYNC_HOOKS += MODEM_WATCHDOG_COPY_CHECKOUT
MODEM_WATCHDOG_PRE_LEGAL_INFO_HOOKS += MODEM_WATCHDOG_COPY_CHECKOUT
else
MODEM_WATCHDOG_SOURCE = $(notdir $(MODEM_WATCHDOG_RELEASE))
MODEM_WATCHDOG_SITE = $(patsubst %/,%,$(dir $(MODEM_WATCHDOG_RELEASE)))
MODEM_WATCHDOG_VERSION = $(patsubst modem-watchdog-%.tar.gz,%,$(MODEM_WATCHDOG_SOURCE))
endif
# The sources, from either, hold the stand-in kernel module's too.
MODEM_WATCHDOG_LICENSE = BSD-3-Clause (daemon), GPL-2.0-only (kernel module sources)
MODEM_WATCHDOG_LICENSE_FILES = LICENSE LICENSES/GPL-2.0-only.txt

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
