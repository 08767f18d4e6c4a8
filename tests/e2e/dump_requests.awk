# Turns the log of
#   strace -q -ttt -xx -X raw -s 64 -e trace=socket,sendto,recvmsg,close -o LOG
# (or with -f, which puts the process id first) of one run into the link dump's events, one a line,
# each with the time its system call was entered (seconds, from strace's -ttt):
#   open TIME                         the netlink socket was asked for
#   request SEQ TIME                  a RTM_GETLINK dump request went out
#   get SEQ TIME                      a RTM_GETLINK request for one link (no NLM_F_DUMP) went out
#   reply SEQ CODE                    a reply to one: CODE 0 for the link's record, else the error the
#                                     kernel sent (-19: ENODEV)
#   dump SEQ FLAGGED TIME LINKS REPEATS
#                                     its answer ended (NLMSG_DONE or NLMSG_ERROR); FLAGGED is 1 when any
#                                     of its messages carried NLM_F_DUMP_INTR (0x10), else 0; TIME is
#                                     that of the receive that brought the end; LINKS is the number of
#                                     RTM_NEWLINK messages, REPEATS of those whose interface index an
#                                     earlier one of the same answer had
#   close TIME                        a descriptor was closed
#   link SEQ INDEX                    with -v records=1: each record an answer or a reply held, and its
#                                     interface index
#   unknown LINE                      a line this cannot read, or a datagram strace did not show whole
# strace decodes every netlink message of a datagram, up to -s of them, so the lengths it shows must
# add up to what recvmsg returned.

function hex(s,    v, i, d) {
  v = 0
  s = tolower(s)
  sub(/^0x/, "", s)
  for (i = 1; i <= length(s); i++) {
    d = index("0123456789abcdef", substr(s, i, 1))
    if (d == 0) return -1
    v = v * 16 + d - 1
  }
  return v
}

# number(INDEX): an index as strace showed it, in decimal or as its four bytes (\xHH, little-endian).
function number(s,    v, i) {
  if (s !~ /^\\x/) return s
  v = 0
  for (i = 4; i >= 1; i--) v = v * 256 + hex(substr(s, i * 4 - 1, 2))
  return v
}

$1 ~ /^[0-9]+$/ && $2 ~ /^[0-9]+\.[0-9]+$/ { sub(/^[0-9]+ +/, "") }
$1 !~ /^[0-9]+\.[0-9]+$/ { print "unknown", $0; next }

{
  time = $1
  sub(/^[0-9.]+ +/, "")
}

/^\+\+\+ / { next }

/^socket\(0x10,/ { print "open", time; next }
/^socket\(/ { next }
/^close\(/ { print "close", time; next }

/^sendto\(/ {
  if ($0 !~ /nlmsg_type=0x12,/) { print "unknown", $0; next }
  if (!match($0, /nlmsg_seq=[0-9]+/)) { print "unknown", $0; next }
  seq = substr($0, RSTART + 10, RLENGTH - 10)
  if ($0 ~ /nlmsg_flags=0x1,/) {
    single[seq] = 1
    print "get", seq, time
  } else if ($0 ~ /nlmsg_flags=0x301,/) {
    print "request", seq, time
  } else {
    print "unknown", $0
  }
  next
}

/^recvmsg\(/ {
  if (!match($0, /\) += [0-9]+$/)) { print "unknown", $0; next }
  ret = substr($0, RSTART, RLENGTH)
  sub(/^\) += /, "", ret)
  total = 0
  ended = 0
  # One piece per message, each read from its start: a datagram's line can be long.
  pieces = split($0, piece, /\{nlmsg_len=/)
  for (p = 2; p <= pieces; p++) {
    rest = "nlmsg_len=" piece[p]
    if (!match(rest, /^nlmsg_len=[0-9]+, nlmsg_type=[^,]+, nlmsg_flags=[^,]+, nlmsg_seq=[0-9]+/)) {
      print "unknown", $0
      next
    }
    n = split(substr(rest, 1, RLENGTH), f, /[=,] */)
    # f: nlmsg_len LEN nlmsg_type TYPE nlmsg_flags FLAGS nlmsg_seq SEQ
    rest = substr(rest, RLENGTH + 1)
    len = f[2] + 0
    total += int((len + 3) / 4) * 4
    seq = f[8]
    flags = hex(f[6])
    if (flags < 0) { print "unknown", $0; next }
    # An error echoes the request's header, which is no message of the datagram.
    if (f[4] == "0x2" && rest ~ /msg=\[$/) p++
    if (f[4] == "0x10") {
      # strace decodes the ifinfomsg where it knows the socket's protocol (which it asks the kernel's
      # netlink_diag for); elsewhere it shows the bytes, as \xHH with -xx, the index in bytes 4 to 7.
      if (match(rest, /^, nlmsg_pid=[0-9]+}, \{ifi_family=[^,]*, ifi_type=[^,]*, ifi_index=-?[0-9]+/)) {
        index_ = substr(rest, RSTART, RLENGTH)
        sub(/.*=/, "", index_)
      } else if (match(rest, /^, nlmsg_pid=[0-9]+}, "\\x..\\x..\\x..\\x..\\x..\\x..\\x..\\x../)) {
        index_ = substr(rest, RSTART + RLENGTH - 16, 16)  # bytes 4 to 7: equal bytes, equal index
      } else {
        print "unknown", $0
        next
      }
      if (records) print "link", seq, number(index_)
    }
    if (seq in single) {
      if (f[4] == "0x10") print "reply", seq, 0
      else if (f[4] == "0x2" && match(rest, /\{error=-?[0-9]+/)) print "reply", seq, substr(rest, RSTART + 7, RLENGTH - 7)
      else print "unknown", "reply to " seq ": " substr(rest, 1, 80)
      continue
    }
    if (int(flags / 16) % 2 == 1) flagged[seq] = 1
    if (f[4] == "0x3" || f[4] == "0x2") ended = 1
    if (f[4] == "0x10") {
      links[seq]++
      if ((seq, index_) in seen) repeats[seq]++
      seen[seq, index_] = 1
    }
  }
  if (total != ret + 0 && total != int((ret + 3) / 4) * 4) { print "unknown", "datagram of " ret " bytes shown as " total; next }
  if (ended) print "dump", seq, (seq in flagged) ? 1 : 0, time, links[seq] + 0, repeats[seq] + 0
  next
}

{ print "unknown", $0 }
