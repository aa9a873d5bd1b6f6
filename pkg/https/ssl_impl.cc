// The one translation unit that compiles Asio's TLS layer (separate compilation, as for the rest
// of Asio in pkg/httpserver).
#include <boost/asio/ssl/impl/src.hpp>
