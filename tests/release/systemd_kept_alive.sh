#!/bin/bash
# Inside the container: a connection kept alive across a restart. One
# request on it, then a restart; while the old server drains, a second
# request on the same connection is answered in full with
# "Connection: close", and the server closes it after.
#
# Usage: systemd_kept_alive.sh HOST PORT
host=$1 port=$2
exec 3<>"/dev/tcp/$host/$port" || exit 1
ask() {  # ask: one /healthz on descriptor 3; prints its head, fails unless 200
  printf 'GET /healthz HTTP/1.1\r\nHost: %s\r\n\r\n' "$host" >&3
  local line length=0 head=
  while IFS= read -r -t 10 line <&3; do
    line=${line%$'\r'}
    [[ -z $line ]] && break
    head+="$line"$'\n'
    [[ ${line,,} == content-length:* ]] && length=${line#*: }
  done
  local body
  read -r -t 10 -N "$length" body <&3
  printf '%s' "$head"
  [[ $head == "HTTP/1.1 200 "* ]]
}
ask >/tmp/first.head || { echo "the first request failed"; cat /tmp/first.head; exit 1; }
systemctl restart affiliate-serve >/tmp/restart.log 2>&1 &
restart_pid=$!
# The old server drains while this connection is open.
for _ in $(seq 100); do
  [[ $(systemctl show -p ActiveState --value affiliate-serve@1.service) == deactivating ]] && break
  sleep 0.05
done
echo "the first server is $(systemctl show -p ActiveState --value affiliate-serve@1.service)"
ask >/tmp/second.head || { echo "the second request failed"; cat /tmp/second.head; exit 1; }
cat /tmp/second.head
grep -qi '^connection: close' /tmp/second.head || { echo "not told Connection: close"; exit 1; }
# Then the server closes the connection: end of file.
if IFS= read -r -t 5 line <&3 || [[ -n $line ]]; then
  echo "more after the answer: $line"
  exit 1
fi
wait "$restart_pid" || { cat /tmp/restart.log; exit 1; }
echo "closed after the answer; the restart finished"
