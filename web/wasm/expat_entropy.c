/* arc4random_buf for expat's hash salt in the WebAssembly build: getentropy
   (the browser's crypto.getRandomValues), at most 256 bytes a call. */
#include <stddef.h>
#include <unistd.h>

#include "expat_config.h"

void arc4random_buf(void *buffer, size_t size) {
  unsigned char *at = buffer;
  while (size > 0) {
    const size_t chunk = size < 256 ? size : 256;
    if (getentropy(at, chunk) != 0) {
      __builtin_trap(); /* no entropy at all: a salt of zeros would be worse */
    }
    at += chunk;
    size -= chunk;
  }
}
