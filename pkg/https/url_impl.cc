// The one translation unit that compiles Boost.URL (header-only use of its sources).
#include <boost/url/src.hpp>
