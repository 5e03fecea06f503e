# Private services for the tests, started as root without systemd. Source this file, then:
#   services_start   # a private cupsd, and a private dbus-daemon + avahi-daemon
#   services_stop
# What the tests see:
#   CUPS_SERVER              the private cupsd's socket (libcups and lp/lpstat follow it)
#   QP_TEST_CUPS_ROOT        its folder tree; serverbin/filter and serverbin/backend take test programs
#   DBUS_SYSTEM_BUS_ADDRESS  the private system bus on which avahi-daemon serves
#   QP_TEST_DNSSD=1          set once avahi-daemon answers
# Nothing here touches the machine's own cupsd, bus or avahi-daemon.

cups_start() {
  QP_TEST_CUPS_ROOT=$(mktemp -d /tmp/qp-cups.XXXXXX)
  local r=$QP_TEST_CUPS_ROOT
  chmod 755 "$r"   # backends and filters run as lp and must reach the spool and serverbin
  mkdir -p "$r"/{etc/ppd,spool,tmp,cache,state,log,serverbin/backend,serverbin/filter}
  chgrp lp "$r/tmp"; chmod 1770 "$r/tmp"   # cupsd exits silently without its TempDir
  ln -s /usr/lib/cups/daemon "$r/serverbin/daemon"
  local f
  for f in /usr/lib/cups/backend/*; do ln -s "$f" "$r/serverbin/backend/"; done
  for f in /usr/lib/cups/filter/*; do [ -e "$f" ] && ln -s "$f" "$r/serverbin/filter/"; done
  cat >"$r/serverbin/backend/testbe" <<'BACKEND'
#!/bin/sh
# Test backend; what it does comes from the device URI:
#   testbe:/ok  testbe:/hang  testbe:/sleep/N  testbe:/fail  testbe:/stop  testbe:/cancel
[ $# -eq 0 ] && { echo 'direct testbe "Unknown" "Test backend"'; exit 0; }
mode=${DEVICE_URI#testbe:/}
if [ -n "${6:-}" ]; then cat "$6" >/dev/null; else cat >/dev/null; fi
case "$mode" in
  hang)    exec sleep infinity ;;
  sleep/*) sleep "${mode#sleep/}"; exit 0 ;;
  fail)    exit 1 ;;
  stop)    exit 4 ;;
  cancel)  exit 5 ;;
  *)       exit 0 ;;
esac
BACKEND
  chmod 755 "$r/serverbin/backend/testbe"
  cat >"$r/etc/cups-files.conf" <<CONF
ServerRoot $r/etc
RequestRoot $r/spool
CacheDir $r/cache
StateDir $r/state
TempDir $r/tmp
ServerBin $r/serverbin
ErrorLog $r/log/error_log
AccessLog $r/log/access_log
PageLog $r/log/page_log
Printcap $r/state/printcap
FileDevice Yes
SystemGroup root lpadmin
PeerCred on
User lp
Group lp
CONF
  # Only a private Unix socket: no network port, no browsing, no web interface.
  sed -e '/^Listen /d' -e '/^Port /d' \
      -e 's#^Browsing .*#Browsing No#' -e 's#^BrowseLocalProtocols .*#BrowseLocalProtocols none#' \
      -e 's#^LogLevel .*#LogLevel debug#' -e 's#^WebInterface .*#WebInterface No#' \
      /usr/share/cups/cupsd.conf.default >"$r/etc/cupsd.conf"
  echo "Listen $r/state/cups.sock" >>"$r/etc/cupsd.conf"
  # cupsd -f reports configuration errors only to syslog: check them first.
  cupsd -t -c "$r/etc/cupsd.conf" -s "$r/etc/cups-files.conf" >"$r/log/check.out" 2>&1 ||
    { cat "$r/log/check.out" >&2; return 1; }
  cupsd -f -c "$r/etc/cupsd.conf" -s "$r/etc/cups-files.conf" >"$r/log/cupsd.out" 2>&1 &
  QP_CUPSD_PID=$!
  export CUPS_SERVER=$r/state/cups.sock QP_TEST_CUPS_ROOT
  local i
  for i in $(seq 200); do  # lpstat -r exits 0 even when nobody answers: read its text
    kill -0 "$QP_CUPSD_PID" 2>/dev/null || break
    lpstat -r 2>/dev/null | grep -q 'scheduler is running' && return 0
    sleep 0.05
  done
  echo "private cupsd did not start" >&2
  cat "$r/log/cupsd.out" "$r/log/error_log" >&2 2>/dev/null
  return 1
}

cups_stop() {
  [ -n "${QP_CUPSD_PID:-}" ] || return 0
  kill -TERM "$QP_CUPSD_PID" 2>/dev/null; wait "$QP_CUPSD_PID" 2>/dev/null
  rm -rf "$QP_TEST_CUPS_ROOT"
  unset QP_CUPSD_PID CUPS_SERVER QP_TEST_CUPS_ROOT
}

dnssd_start() {
  QP_DNSSD_ROOT=$(mktemp -d /tmp/qp-dnssd.XXXXXX)
  QP_DNSSD_NS=qp-mdns-$$
  local r=$QP_DNSSD_ROOT
  cat >"$r/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$r/bus.sock</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/> <allow own="*"/>
    <allow send_type="method_call"/> <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/> <allow receive_type="method_return"/>
    <allow receive_type="error"/> <allow receive_type="signal"/>
  </policy>
</busconfig>
CONF
  cat >"$r/avahi-daemon.conf" <<'CONF'
[server]
use-ipv4=yes
use-ipv6=no
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
CONF
  dbus-daemon --config-file="$r/bus.conf" --nofork --nopidfile 2>"$r/dbus.err" &
  QP_DBUS_PID=$!
  local i
  for i in $(seq 100); do [ -S "$r/bus.sock" ] && break; sleep 0.02; done
  export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$r/bus.sock
  # avahi-daemon lives in a network namespace with only loopback: no packet leaves it.
  ip netns add "$QP_DNSSD_NS" && ip -n "$QP_DNSSD_NS" link set lo up || return 1
  mkdir -p /run/avahi-daemon
  ip netns exec "$QP_DNSSD_NS" sh -c "mount -t tmpfs -o mode=755 tmpfs /run/avahi-daemon && exec avahi-daemon \
      -f $r/avahi-daemon.conf --no-drop-root --no-chroot --no-rlimits" >"$r/avahi.log" 2>&1 &
  QP_AVAHI_PID=$!
  for i in $(seq 200); do  # wait for AVAHI_SERVER_RUNNING (2)
    if dbus-send --system --print-reply --dest=org.freedesktop.Avahi / \
         org.freedesktop.Avahi.Server.GetState 2>/dev/null | grep -q 'int32 2'; then
      export QP_TEST_DNSSD=1
      return 0
    fi
    sleep 0.05
  done
  echo "private avahi-daemon did not start" >&2; cat "$r/dbus.err" "$r/avahi.log" >&2
  return 1
}

dnssd_stop() {
  [ -n "${QP_AVAHI_PID:-}" ] && { kill -TERM "$QP_AVAHI_PID" 2>/dev/null; wait "$QP_AVAHI_PID" 2>/dev/null; }
  [ -n "${QP_DBUS_PID:-}" ] && { kill -TERM "$QP_DBUS_PID" 2>/dev/null; wait "$QP_DBUS_PID" 2>/dev/null; }
  [ -n "${QP_DNSSD_NS:-}" ] && ip netns del "$QP_DNSSD_NS" 2>/dev/null
  [ -n "${QP_DNSSD_ROOT:-}" ] && rm -rf "$QP_DNSSD_ROOT"
  unset QP_AVAHI_PID QP_DBUS_PID QP_DNSSD_NS QP_DNSSD_ROOT DBUS_SYSTEM_BUS_ADDRESS QP_TEST_DNSSD
}

services_start() { cups_start && dnssd_start; }
services_stop() { dnssd_stop; cups_stop; }
