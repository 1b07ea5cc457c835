/* The entry-point table of the link driver module, shared by the module and
 * the program that loads it. Plain C types only, so that a module built by
 * another compiler (or a test's scripted driver) can offer the same table. */
#ifndef LUMISEND_LXDRV_ABI_H
#define LUMISEND_LXDRV_ABI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Raised whenever the table's layout or the meaning of a call changes. */
#define LXDRV_ABI_VERSION 5u
/* Size of the request block every request carries. */
#define LXDRV_BLOCK_SIZE 57321u

/* The request block's fields: byte offsets; integers are 4 bytes,
 * little-endian (lxdrv_get32, lxdrv_put32). */
#define LXDRV_OFF_STATUS 0u
#define LXDRV_OFF_FLAGS 4u
#define LXDRV_OFF_RESERVED 8u
#define LXDRV_OFF_DATA_SIZE 12u
#define LXDRV_OFF_LINK_SPEED 16u
#define LXDRV_OFF_COUNT 20u
#define LXDRV_OFF_COUNT_BEFORE 24u
#define LXDRV_OFF_PACKET 28u
#define LXDRV_PACKET_SIZE 57260u
#define LXDRV_OFF_DEV_INFO_LEN 57288u /* one byte */
#define LXDRV_OFF_DEV_INFO 57289u
#define LXDRV_DEV_INFO_SIZE 32u
/* Device info: hint bytes, each with LXDRV_HINT_MORE set while another
 * follows, a character-set byte, then the nickname, unterminated (none: no
 * name); lxdrv_dev_info_name_at finds it. */
#define LXDRV_HINT_MORE 0x80u
#define LXDRV_HINT_COMPUTER 0x04u /* the device is a computer */

/* Request codes, as both sides name them. */
#define IR_OPEN_SERVER 100u
#define IR_OPEN_CLIENT 101u
#define IR_POLL 102u
#define IR_CONNECT 103u
#define IR_SEND 104u
#define IR_RECEIVE 105u
#define IR_DISCONNECT 106u
#define IR_CLOSE 107u

/* Bits of the flags field after a poll. */
#define IRF_CONNECTED 0x01u
#define IRF_INCOMING 0x02u
#define IRF_LINK_DOWN 0x04u
#define IRF_DATA 0x08u
/* With IRF_CONNECTED or IRF_INCOMING (since version 3): the link's
 * peer is known to be a Lumisend, so it understands what only Lumisend peers
 * are offered (Single Response Mode). The transport that made the link knows
 * it from the link itself: the local medium's hello, a discovered service
 * whose TXT record carries lumisend=, a peer that proved who it is. Never
 * set for a peer that is only an address, nor on a Bluetooth RFCOMM link. */
#define IRF_PEER_LUMISEND 0x10u
#define IRF_CLEARED_AFTER_POLL 0x20u /* the receiving engine clears it after each poll */
/* The symbol the loader looks up: a function returning the table. */
#define LXDRV_ENTRY_SYMBOL "lxdrv_entry_table"
/* The one device the module offers. */
#define LXDRV_DEVICE_NAME "LXDRV"

/* Error numbers of a failed device open. */
#define LXDRV_ERR_NO_DEVICE 2u   /* no device of that name */
#define LXDRV_ERR_NO_MEMORY 8u   /* out of memory */
#define LXDRV_ERR_NO_CONTROL 50u /* the device takes no requests */

/* Link statuses: what a request leaves in the block's status field. */
#define LXDRV_ST_OK 0u
#define LXDRV_ST_NOT_RUNNING 1u      /* the link stack is not running */
#define LXDRV_ST_CONNECTING 2u       /* under way: wait for the poll flags */
#define LXDRV_ST_PORT_UNAVAILABLE 5u /* the port cannot be had */
#define LXDRV_ST_PORT_IN_USE 11u     /* the port is in use elsewhere */
#define LXDRV_ST_NO_MEMORY 14u
#define LXDRV_ST_MEDIUM_BUSY 23u    /* another link holds the medium */
#define LXDRV_ST_PEER_GONE 32u      /* the peer went away */
#define LXDRV_ST_LINK_FAILED 33u    /* the link failed for another reason */
#define LXDRV_ST_CANNOT_INIT 42u    /* the medium cannot be set up */
#define LXDRV_ST_ADAPTER_FAILED 43u /* the adapter stopped working */
#define LXDRV_ST_LISTEN_LOST 45u    /* receiving side: open it again */
#define LXDRV_ST_NO_ADAPTER 54u     /* no adapter to use */
#define LXDRV_ST_NO_PEER 256u       /* no peer found yet */
#define LXDRV_ST_DISCOVERY_FAILED 257u
#define LXDRV_ST_BAD_HANDLE 258u  /* the block belongs to no open side */
#define LXDRV_ST_SEND_FAILED 259u /* the data could not be sent */
/* Sending side: the peer asked for shows another key than the one the user
 * knows it by; nothing is sent to it. */
#define LXDRV_ST_PEER_MISMATCH 260u

typedef struct lxdrv_device lxdrv_device;

typedef struct lxdrv_entry {
  uint32_t abi_version; /* LXDRV_ABI_VERSION */
  uint32_t block_size;  /* LXDRV_BLOCK_SIZE */
  /* Module start-up and shut-down; 0 on success. */
  int (*start)(void);
  int (*stop)(void);
  /* Opens the device by name. settings_path names the settings file to read
   * (NULL: the default one). NULL on failure, with *error set. */
  lxdrv_device* (*open)(const char* name, const char* settings_path, uint32_t* error);
  /* One request on a block of block_size bytes; 1 when delivered, else 0. */
  int (*request)(lxdrv_device* dev, uint32_t code, uint8_t* block, uint32_t size);
  /* A descriptor that is readable while the device has something to poll,
   * as of this call: the loader asks for it again before each wait. */
  int (*wake_fd)(lxdrv_device* dev);
  /* 1 while a send could not be handed over whole yet. */
  int (*send_pending)(lxdrv_device* dev);
  void (*close)(lxdrv_device* dev);
  /* The peers the device knows now (since version 2), called between
   * requests: one line per peer, "name TAB transport TAB address TAB source
   * TAB chosen TAB fingerprint TAB trust TAB code LF", transport "local",
   * "tcp" or "bluetooth", source "discovered", "peers" or "paired", chosen
   * "1" for the peer the setting Peer names, else "0"; for a network peer
   * (since version 5) the fingerprint of its key (64 hex digits), trust
   * "known", "new" (announced, not known yet) or "changed" (a known
   * nickname with another key: never sent to), and for a new one the code
   * both users see at a first contact; empty otherwise. A local peer's
   * address is its receiver's name in the room, "rx-PID-SERIAL.sock", PID
   * the receiving process. No field holds a TAB or LF. Writes whole lines only, at most size bytes,
   * and returns the length of the whole list (call again with a larger buffer when that is more
   * than size). */
  uint32_t (*peers)(lxdrv_device* dev, char* buf, uint32_t size);
  /* Why the last open of a side failed (since version 4), called between
   * requests: one line of text without its LF, naming the transport and
   * what it could not use (an address, a path, a setting) with the system's
   * reason, for the user; empty when no open failed. Writes at most size
   * bytes without a terminator and returns the length of the whole text. */
  uint32_t (*problem)(lxdrv_device* dev, char* buf, uint32_t size);
  /* What the device knows (since version 5), called between requests, with
   * the buffer rules of peers:
   *  "identity": this profile's key fingerprint, 64 hex digits (empty when it
   *  has none);
   *  "link receiving", "link sending": that side's link once a poll has
   *  reported it, "key TAB value LF" lines: address, secure ("1": TLS with
   *  both sides authenticated), fingerprint and code (the peer's key and the
   *  six digits both users see), trust: "local" (a peer of this machine, of
   *  the local medium, or paired by the user: the program's own rules
   *  apply), "known" (a network peer the user chose) or "unknown" (a network
   *  peer the user must be asked about); no lines: "local". */
  uint32_t (*query)(lxdrv_device* dev, const char* what, char* buf, uint32_t size);
  /* Makes a peer known from now on (since version 5): what is "link
   * receiving" (the receiving side's link's peer) or "peer NAME" (the listed
   * network peer of that name, with the key it announces). 0 when done. */
  int (*trust)(lxdrv_device* dev, const char* what);
} lxdrv_entry;

typedef const lxdrv_entry* (*lxdrv_entry_fn)(void);

/* A 4-byte little-endian field of the block at p. */
static inline uint32_t lxdrv_get32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
static inline void lxdrv_put32(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  p[2] = (uint8_t)(v >> 16);
  p[3] = (uint8_t)(v >> 24);
}

/* Where the nickname starts in device info of len bytes: past the hint
 * bytes and the character-set byte. len or more when there is no name. */
static inline uint32_t lxdrv_dev_info_name_at(const uint8_t* info, uint32_t len) {
  uint32_t at = 0;
  while (at < len && (info[at] & LXDRV_HINT_MORE)) ++at;
  return at + 2; /* the last hint byte and the character set */
}

#ifdef __cplusplus
}
#endif

#endif
