#!/usr/bin/env bash
# Installs everything the build, the tests and the demo need (Debian 12, as root).
# A second run only checks the package list and returns.
# `install-deps.sh fuzz` also installs what the fuzz targets need (clang with libFuzzer and
# the sanitizer runtimes); the sanitizer run of the tests uses g++'s own runtimes.
set -euo pipefail

PACKAGES=(cmake g++ qt6-base-dev qt6-base-dev-tools firebird-dev libfbclient2 libsqlite3-dev
    firebird3.0-server firebird3.0-utils libtomlplusplus-dev xvfb openbox imagemagick x11-apps xauth xdotool
    # The .deb, its manual pages and the checks of the package test.
    dpkg-dev fakeroot file locales man-db groff-base lintian desktop-file-utils appstream
    bash-completion systemd
    # Metric-compatible stand-ins for the Windows faces the windows were designed with.
    fonts-liberation)
for group in "$@"; do
    case "$group" in
    fuzz) PACKAGES+=(clang-14 libclang-rt-14-dev) ;;
    *) echo "install-deps.sh: unknown group $group" >&2; exit 2 ;;
    esac
done

# The Spanish locale, to run the programs as their operators do.
have_locale() { locale -a 2>/dev/null | grep -qix 'es_ES.utf-\?8'; }

missing=()
for p in "${PACKAGES[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
    have_locale && exit 0
    [ "$(id -u)" -eq 0 ] || { echo "install-deps.sh: the locale es_ES.UTF-8 is missing (run as root to make it)" >&2; exit 1; }
    localedef -i es_ES -f UTF-8 es_ES.UTF-8
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps.sh: missing packages (run as root to install): ${missing[*]}" >&2
    exit 1
fi

# The server package asks for a SYSDBA password; answer it beforehand with a random one
# (the tests run their own server with its own password, so nobody needs this one).
if ! dpkg-query -W -f='${Status}' firebird3.0-server 2>/dev/null | grep -q 'install ok installed'; then
    pw=$(head -c 48 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 20)
    echo "firebird3.0-server shared/firebird/sysdba_password/first_install password $pw" |
        debconf-set-selections
    unset pw
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q "${missing[@]}"
have_locale || localedef -i es_ES -f UTF-8 es_ES.UTF-8
