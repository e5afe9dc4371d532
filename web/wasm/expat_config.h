/* expat's configuration in the WebAssembly build, which compiles its three
   sources itself: what expat's configure script finds on a Debian system,
   as the native build's libexpat1 is configured, for wasm32: little-endian,
   and its hash salt from arc4random_buf (expat_entropy.c, over getentropy,
   which Emscripten's C library has; its getrandom is declared only). */
#ifndef JPEGNORM_EXPAT_CONFIG_H
#define JPEGNORM_EXPAT_CONFIG_H

#define BYTEORDER 1234
#define HAVE_ARC4RANDOM_BUF 1
#define HAVE_FCNTL_H 1
#define HAVE_INTTYPES_H 1
#define HAVE_STDINT_H 1
#define HAVE_STDLIB_H 1
#define HAVE_STRING_H 1
#define HAVE_SYS_STAT_H 1
#define HAVE_SYS_TYPES_H 1
#define HAVE_UNISTD_H 1
#define STDC_HEADERS 1

#define XML_CONTEXT_BYTES 1024
#define XML_DTD 1
#define XML_GE 1
#define XML_NS 1

#include <stddef.h>
void arc4random_buf(void *buffer, size_t size);

#endif
