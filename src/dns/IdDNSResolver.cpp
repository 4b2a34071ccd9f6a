#include "IdDNSResolver.h"

TIdDNSResolver::TIdDNSResolver() { Port = 53; }

TIdDNSResolver::~TIdDNSResolver() = default;
