# Sourced by run.sh and test.sh: makes sure the Debian packages are present.
# As root it installs what is missing; otherwise it prints the apt-get line.
nx_need_packages() {
    local missing=()
    local p
    for p in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$p")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "These Debian packages are needed; install them and run this again:"
        echo "  sudo apt-get install -y --no-install-recommends ${missing[*]}"
        exit 1
    fi
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    # The tests start their own peers (dnsmasq, lighttpd, vsftpd, tinyproxy, squid, miniupnpd, ddclient)
    # inside their lab; the packaged services must not start on this machine at install.
    local policy=/usr/sbin/policy-rc.d own_policy=0
    if [ ! -e "$policy" ]; then
        printf '#!/bin/sh\nexit 101\n' >"$policy" && chmod 755 "$policy" && own_policy=1
    fi
    local rc=0
    apt-get install -y -qq --no-install-recommends "${missing[@]}" || rc=$?
    [ "$own_policy" -eq 1 ] && rm -f "$policy"
    return "$rc"
}

# What the SDK and the application need to build.
NX_BUILD_PACKAGES=(cmake ninja-build clang libclang-rt-14-dev g++ make pkg-config
                   libssl-dev libgtest-dev libgmock-dev libbenchmark-dev
                   libcurl4-openssl-dev
                   libexpat1-dev  # the XML benchmark's reference
                   libwxgtk3.2-dev python3)
# What the tests need besides: lab tools and the real peers they start.
NX_TEST_PACKAGES=(iproute2 procps iputils-ping python3 python3-pyftpdlib dnsmasq-base openssl lighttpd
                  lighttpd-mod-openssl tinyproxy
                  squid  # a proxy with Basic and Digest authentication for the HTTP client
                  vsftpd nftables
                  miniupnpd  # the UPnP gateway whose documents the XML tests read
                  miniupnpc  # upnpc: the control point's results cross-checked
                  ddclient  # a real dyndns2 client against the DDNS simulator
                  xvfb xauth)

nx_jobs() {
    [ -n "${NX_JOBS:-}" ] && { echo "$NX_JOBS"; return; }
    nproc 2>/dev/null || echo 4
}
