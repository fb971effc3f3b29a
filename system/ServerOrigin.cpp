// Compiled into each copy of the program with its own server, so that one
// tree can build copies for plain HTTP and for TLS.
#include "system/ServerRequest.h"

#ifndef QV_SERVER_URL
#error "QV_SERVER_URL must name the download server's scheme and host"
#endif

const char* qv::ServerOrigin() { return QV_SERVER_URL; }
