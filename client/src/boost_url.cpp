// Boost.URL's compiled part, built into this library (Debian ships it header-only).
#include <boost/url/src.hpp>
