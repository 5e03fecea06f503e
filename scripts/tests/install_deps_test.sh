#!/bin/bash
# install-deps.sh keeps package scripts from starting services only while it installs: whatever
# stood at policy-rc.d's path before (nothing, a file of the machine's own) stands there again
# afterwards, whether the install works, fails or is stopped. apt-get and dpkg-query are fakes.
set -euo pipefail
script=$(cd "$(dirname "$0")/.." && pwd)/install-deps.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
printf '#!/bin/sh\nexit 1\n' >"$work/bin/dpkg-query"   # every package missing
cat >"$work/bin/apt-get" <<'FAKE'
#!/bin/sh
# Notes what policy-rc.d answers for a service start, then acts as the case says.
command=install
case "$*" in *update*) command=update ;; esac
sh "$QP_POLICY_RC_D" avahi-daemon start; echo "$command $?" >>"$QP_APT_LOG"
[ "$command" = update ] && exit 0
case "$QP_APT" in fail) exit 100 ;; hang) exec sleep 30 ;; esac
exit 0
FAKE
chmod 755 "$work/bin/dpkg-query" "$work/bin/apt-get"

failures=0
check() {  # what, condition...
  local what=$1; shift
  if ! "$@"; then echo "FAIL: $what" >&2; failures=$((failures + 1)); fi
}

for before in none own; do
  for apt in ok fail hang; do
    case_dir="$work/$before-$apt"
    mkdir "$case_dir"
    policy=$case_dir/policy-rc.d
    [ "$before" = own ] && { printf '#!/bin/sh\nexit 0\n' >"$policy"; chmod 700 "$policy"; }
    export PATH="$work/bin:$PATH" QP_POLICY_RC_D=$policy QP_APT=$apt QP_APT_LOG=$case_dir/apt.log
    status=0
    if [ "$apt" = hang ]; then
      setsid bash "$script" >"$case_dir/out" 2>&1 &
      pid=$!
      for _ in $(seq 100); do grep -q '^install' "$case_dir/apt.log" 2>/dev/null && break; sleep 0.05; done
      kill -TERM -- "-$pid"
      wait "$pid" || status=$?
    else
      bash "$script" >"$case_dir/out" 2>&1 || status=$?
    fi
    what="$before policy-rc.d, install $apt"
    check "$what: services refused during the install" \
      test "$(cat "$case_dir/apt.log")" = "$(printf 'update 101\ninstall 101')"
    case $apt in
      ok) check "$what: exit status 0 (was $status)" test "$status" -eq 0 ;;
      *) check "$what: failure reported (status $status)" test "$status" -ne 0 ;;
    esac
    if [ "$before" = none ]; then
      check "$what: nothing left behind" test ! -e "$policy"
    else
      check "$what: the machine's own file is back" \
        test "$(cat "$policy"; stat -c %a "$policy")" = "$(printf '#!/bin/sh\nexit 0\n700')"
    fi
    check "$what: no saved copy left" test -z "$(ls "$case_dir" | grep saved || true)"
  done
done
[ "$failures" -eq 0 ] && echo "install-deps.sh: every case passed"
exit $((failures > 0))
