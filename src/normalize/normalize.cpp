// Placeholder until the normalisation pass lands.
#include "normalize/normalize.h"

void normalize(Node&) {}
