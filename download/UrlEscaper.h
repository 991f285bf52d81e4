// Builds and escapes the URLs of the download engine's requests: the port rule
// (the default port of a scheme never appears), full decoding of percent
// escapes and escaping again with one fixed table, so that a URL given
// escaped or not is sent the same way. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace UrlEscaper {

// Decodes every well-formed "%XX" escape into its byte. A '%' not followed by
// two hexadecimal digits is kept as it is (it is escaped again by escape()).
std::string decodeAll(const std::string& text);

// Escapes every byte that may not stand in a URL as "%XX" (upper-case hex):
// controls, space, '"', '%', '<', '>', '\\', '^', '`', '{', '|', '}', DEL and
// every byte above 127 (the UTF-8 bytes of non-ASCII characters). Letters,
// digits and "-._~:/?#[]@!$&'()*+,;=" stay as they are.
std::string escape(const std::string& text);

// True when `c` stays unescaped in escape().
bool isLegalUrlByte(unsigned char c);

// The port text of a URL: empty when the port is the scheme's default (80 for
// http, 443 for https) or when `includePort` is false, else ":" and the port.
std::string portText(bool isHttps, uint32_t port, bool includePort);

// scheme + host + port text + "/" + path, decoded and escaped again.
std::string composeUrl(bool isHttps, const std::string& host, uint32_t port, const std::string& path, bool includePort);

}  // namespace UrlEscaper
