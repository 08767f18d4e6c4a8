# Turns the log of
#   strace -f -q -xx -X raw -e verbose=none -s 65535 -e trace=... -o LOG
# into one event a line, for lib.sh's trace checks to follow descriptor by descriptor:
#   exec                              a successful execve: what came before was the wrapper's
#   socket DOMAIN TYPE PROTOCOL RET   as strace shows them raw (0x11 = AF_PACKET, 0x10 = AF_NETLINK)
#   dup OLD NEW                       dup/dup2/dup3 and fcntl F_DUPFD/F_DUPFD_CLOEXEC; NEW < 0 on failure
#   close FD RET
#   write FD LEN RET BYTES            BYTES as \xHH escapes, one per byte written (asked for)
#   io CALL FD RET                    read, recvmsg, recvfrom, sendto, sendmsg
#   exit STATUS | killed SIGNAL
#   unknown LINE                      anything this cannot read, so that a check fails rather than guesses

function ret_of(s) {
  split(s, t, " ")
  return t[1]
}

{
  line = $0
  sub(/^[0-9]+ +/, "", line)
  if (line ~ /^\+\+\+ exited with /) { split(line, w, " "); print "exit", w[4]; next }
  if (line ~ /^\+\+\+ killed by /) { split(line, w, " "); print "killed", w[4]; next }
  if (line ~ /^--- /) next  # a signal; what the process did about it shows in the calls that follow

  open = index(line, "(")
  # The result follows the last ") = " on the line; strace may pad with more spaces before the "=".
  rest = line
  at = 0
  while (match(rest, /\) += /) > 0) {
    at += RSTART
    result = substr(rest, RSTART + RLENGTH)
    rest = substr(rest, RSTART + 1)
  }
  if (open == 0 || at == 0 || line ~ /<unfinished|resumed>/) { print "unknown", line; next }
  call = substr(line, 1, open - 1)
  args = substr(line, open + 1, at - open - 1)
  ret = ret_of(result)
  n = split(args, a, ", ")

  if (call == "execve") {
    if (ret == "0") print "exec"
  } else if (call == "socket") {
    print "socket", a[1], a[2], a[3], ret
  } else if (call == "fcntl") {
    # F_DUPFD is 0 and F_DUPFD_CLOEXEC 0x406; other commands leave the descriptor table alone.
    if (a[2] == "0" || a[2] == "0x406") print "dup", a[1], ret
  } else if (call == "dup") {
    print "dup", a[1], ret
  } else if (call == "dup2" || call == "dup3") {
    # The target is closed first when it was open.
    if (ret !~ /^-/) print "close", a[2], "0"
    print "dup", a[1], ret
  } else if (call == "close") {
    print "close", a[1], ret
  } else if (call == "write") {
    bytes = a[2]
    if (n != 3 || bytes !~ /^"(\\x[0-9a-f][0-9a-f])*"$/) { print "unknown", line; next }
    print "write", a[1], a[3], ret, substr(bytes, 2, length(bytes) - 2)
  } else if (call == "read" || call ~ /^(recv|send)(msg|from|to)$/) {
    print "io", call, a[1], ret
  } else {
    print "unknown", line
  }
}
