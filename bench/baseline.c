/* The least work the report can be: the system calls wirepeek makes on a quiet table, and nothing else.
 * The packet socket and its line, SIGPIPE ignored, the connected NETLINK_ROUTE socket and its port id,
 * the same dump request, one read per datagram, the socket closed, one write per line, and the packet
 * socket closed at the end. Names are written as they are, and the address rule is only "all zero is
 * none", which is enough for scale.sh's ifb links: bench/scale.sh checks that its report is wirepeek's
 * bytes. Built with the command's own link mode and hardening flags, so that what wirepeek costs beyond
 * it is wirepeek's own work. */

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

struct request {
  struct nlmsghdr header;
  struct ifinfomsg info;
  struct rtattr extMaskHeader;
  uint32_t extMask;
};

static char* lines; /* every line, one after the other */
static size_t used;
static size_t room;

static char* reserve(size_t n) {
  if (used + n > room) {
    room = room == 0 ? 65536 : 2 * room;
    while (used + n > room) room *= 2;
    lines = realloc(lines, room);
    if (lines == NULL) exit(1);
  }
  return lines + used;
}

static void addLine(struct ifinfomsg* info, size_t length) {
  static const char hex[] = "0123456789abcdef";
  const char* name = "";
  size_t nameLength = 0;
  const unsigned char* address = NULL;
  size_t addressLength = 0;
  struct rtattr* a = (struct rtattr*)((char*)info + NLMSG_ALIGN(sizeof *info));
  size_t left = length - NLMSG_ALIGN(sizeof *info);
  for (; RTA_OK(a, left); a = RTA_NEXT(a, left)) {
    if (a->rta_type == IFLA_IFNAME) {
      name = RTA_DATA(a);
      nameLength = strnlen(name, RTA_PAYLOAD(a));
    } else if (a->rta_type == IFLA_ADDRESS) {
      address = RTA_DATA(a);
      addressLength = RTA_PAYLOAD(a);
    }
  }
  int zero = 1;
  for (size_t i = 0; i < addressLength; ++i) zero &= address[i] == 0;
  if (zero) addressLength = 0;

  char* out = reserve(11 + nameLength + 1 + 3 * addressLength + 1);
  memcpy(out, "Interface: ", 11);      // NOLINT: reserve() made the room; no NUL is wanted
  memcpy(out + 11, name, nameLength);  // NOLINT: as above
  out += 11 + nameLength;
  *out++ = ' ';
  for (size_t i = 0; i < addressLength; ++i) {
    if (i > 0) *out++ = ':';
    *out++ = hex[address[i] >> 4];
    *out++ = hex[address[i] & 0xf];
  }
  *out++ = '\n';
  used = (size_t)(out - lines);
}

/* Connects fd to the kernel, asks for the dump and takes in every line; 0 once NLMSG_DONE came. */
static int dump(int fd) {
  struct sockaddr_nl kernel = {.nl_family = AF_NETLINK};
  struct sockaddr_nl self;
  socklen_t selfLength = sizeof self;
  if (connect(fd, (struct sockaddr*)&kernel, sizeof kernel) != 0 ||
      getsockname(fd, (struct sockaddr*)&self, &selfLength) != 0) {
    return 1;
  }
  struct request request = {
      .header = {.nlmsg_len = sizeof request,
                 .nlmsg_type = RTM_GETLINK,
                 .nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP,
                 .nlmsg_seq = 1},
      .info = {.ifi_family = AF_UNSPEC},
      .extMaskHeader = {.rta_len = RTA_LENGTH(sizeof(uint32_t)), .rta_type = IFLA_EXT_MASK},
      .extMask = RTEXT_FILTER_SKIP_STATS,
  };
  if (sendto(fd, &request, sizeof request, 0, (struct sockaddr*)&kernel, sizeof kernel) != sizeof request) return 1;

  static _Alignas(struct nlmsghdr) unsigned char buffer[32768];
  for (;;) {
    struct sockaddr_nl sender;
    struct iovec iov = {buffer, sizeof buffer};
    struct msghdr msg = {.msg_name = &sender, .msg_namelen = sizeof sender, .msg_iov = &iov, .msg_iovlen = 1};
    const ssize_t got = recvmsg(fd, &msg, MSG_TRUNC);
    if (got <= 0 || (size_t)got > sizeof buffer) return 1;
    size_t left = (size_t)got;
    for (struct nlmsghdr* h = (struct nlmsghdr*)buffer; NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type == NLMSG_DONE) return 0;
      if (h->nlmsg_type == NLMSG_ERROR) return 1;
      if (h->nlmsg_type == RTM_NEWLINK) addLine(NLMSG_DATA(h), h->nlmsg_len - NLMSG_HDRLEN);
    }
  }
}

int main(void) {
  (void)signal(SIGPIPE, SIG_IGN);
  const int packet = socket(AF_PACKET, SOCK_RAW, 3);
  if (packet < 0) return 1;
  char got[32];
  const int n = snprintf(got, sizeof got, "Got fd %d\n", packet);
  int status = write(STDOUT_FILENO, got, (size_t)n) == n ? 0 : 1;

  const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) status = 1;
  if (status == 0) status = dump(fd);
  if (fd >= 0) close(fd);

  for (size_t at = 0; status == 0 && at < used;) {
    const char* end = memchr(lines + at, '\n', used - at);
    const size_t length = (size_t)(end - (lines + at)) + 1;
    if (write(STDOUT_FILENO, lines + at, length) != (ssize_t)length) status = 1;
    at += length;
  }
  close(packet);
  return status;
}
