/* Small driver modules for the loader tests, one per FAKE_MODE:
 * 1 good, 2 wrong ABI version, 3 no entry table, 4 start-up fails,
 * 5 shut-down fails. The good one's open fails with the error number in
 * FAKE_OPEN_ERROR when that is set, and answers each request by writing
 * 1000 + the request code into the block's status field. */
#include <stdlib.h>

#include "lxdrv/abi/lxdrv_abi.h"

struct lxdrv_device {
  int unused;
};

static struct lxdrv_device the_device;

static int fake_start(void) {
  return FAKE_MODE == 4 ? 1 : 0;
}
static int fake_stop(void) {
  return FAKE_MODE == 5 ? 1 : 0;
}

static lxdrv_device* fake_open(const char* name, const char* settings, uint32_t* error) {
  (void)name;
  (void)settings;
  const char* e = getenv("FAKE_OPEN_ERROR");
  if (e && *e) {
    *error = (uint32_t)strtoul(e, NULL, 10);
    return NULL;
  }
  return &the_device;
}

static int fake_request(lxdrv_device* dev, uint32_t code, uint8_t* block, uint32_t size) {
  (void)dev;
  if (size < 4) return 0;
  uint32_t v = 1000 + code;
  for (int i = 0; i < 4; ++i) block[i] = (uint8_t)(v >> (8 * i));
  return 1;
}

static int fake_wake_fd(lxdrv_device* dev) {
  (void)dev;
  return 77;
}
static int fake_send_pending(lxdrv_device* dev) {
  (void)dev;
  return 1;
}
static void fake_close(lxdrv_device* dev) {
  (void)dev;
}
static uint32_t fake_peers(lxdrv_device* dev, char* buf, uint32_t size) {
  (void)dev;
  (void)buf;
  (void)size;
  return 0;
}

static uint32_t fake_problem(lxdrv_device* dev, char* buf, uint32_t size) {
  (void)dev;
  (void)buf;
  (void)size;
  return 0;
}
static uint32_t fake_query(lxdrv_device* dev, const char* what, char* buf, uint32_t size) {
  (void)dev;
  (void)what;
  (void)buf;
  (void)size;
  return 0;
}
static int fake_trust(lxdrv_device* dev, const char* what) {
  (void)dev;
  (void)what;
  return 1;
}

static const lxdrv_entry table = {
    FAKE_MODE == 2 ? LXDRV_ABI_VERSION + 1 : LXDRV_ABI_VERSION,
    LXDRV_BLOCK_SIZE,
    fake_start,
    fake_stop,
    fake_open,
    fake_request,
    fake_wake_fd,
    fake_send_pending,
    fake_close,
    fake_peers,
    fake_problem,
    fake_query,
    fake_trust,
};

#if FAKE_MODE != 3
__attribute__((visibility("default"))) const lxdrv_entry* lxdrv_entry_table(void) {
  return &table;
}
#else
__attribute__((visibility("default"))) const lxdrv_entry* some_other_table(void) {
  return &table;
}
#endif
