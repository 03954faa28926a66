// Placeholder until sealing lands.
#include "crypt/crypt.h"
