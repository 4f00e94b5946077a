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
# legal-info names the upstream as the site, not this machine's copy.
MODEM_WATCHDOG_ACTUAL_SOURCE_SITE = https://modem-watchdog.invalid/
# The version is set once, in the checkout's project(); none where the tree has been copied out.
MODEM_WATCHDOG_VERSION := $(if $(wildcard $(MODEM_WATCHDOG_CHECKOUT)/CMakeLists.txt),$(shell \
	sed -n 's/^project.modem-watchdog VERSION \([0-9.]*\).*/\1/p' \
	$(MODEM_WATCHDOG_CHECKOUT)/CMakeLists.txt))
ifeq ($(BR2_PACKAGE_MODEM_WATCHDOG):$(MODEM_WATCHDOG_VERSION),y:)
$(error modem-watchdog: $(BR2_EXTERNAL_MODEM_WATCHDOG_PATH) is not the dist/buildroot of a modem-watchdog checkout: use the checkout's own, or set BR2_PACKAGE_MODEM_WATCHDOG_RELEASE)
endif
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

# The start files are installed by the init hooks below, for the image's init alone.
MODEM_WATCHDOG_CONF_OPTS = \
	-DMODEM_WATCHDOG_TESTS=OFF \
	-DMODEM_WATCHDOG_INIT=none

# BusyBox init and sysvinit both run Buildroot's rcS, which starts each /etc/init.d/S??*.
define MODEM_WATCHDOG_INSTALL_INIT_SYSV
	$(INSTALL) -D -m 0755 $(@D)/init/S50modem-watchdog \
		$(TARGET_DIR)/etc/init.d/S50modem-watchdog
endef

# systemd's preset-all at the end of the build enables the unit.
define MODEM_WATCHDOG_INSTALL_INIT_SYSTEMD
	$(INSTALL) -D -m 0644 $(@D)/init/modem-watchdog.service \
		$(TARGET_DIR)/usr/lib/systemd/system/modem-watchdog.service
endef

# OpenRC's script sends the daemon's standard error to a file, for the image's logrotate.
ifeq ($(BR2_PACKAGE_LOGROTATE),y)
define MODEM_WATCHDOG_INSTALL_LOGROTATE
	$(INSTALL) -D -m 0644 $(@D)/init/modem-watchdog.logrotate \
		$(TARGET_DIR)/etc/logrotate.d/modem-watchdog
endef
endif

define MODEM_WATCHDOG_INSTALL_INIT_OPENRC
	$(INSTALL) -D -m 0755 $(@D)/init/modem-watchdog.openrc \
		$(TARGET_DIR)/etc/init.d/modem-watchdog
	mkdir -p $(TARGET_DIR)/etc/runlevels/default
	ln -sf /etc/init.d/modem-watchdog $(TARGET_DIR)/etc/runlevels/default/modem-watchdog
	$(MODEM_WATCHDOG_INSTALL_LOGROTATE)
endef

$(eval $(cmake-package))
