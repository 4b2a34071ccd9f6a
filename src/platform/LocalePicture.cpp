/*
 * Makes one pass over the picture from left to right, appending to the output. Quoted text is
 * copied as literals; elsewhere a run of one repeated letter becomes one strftime conversion
 * picked by the run's length.
 */
#include "LocalePicture.h"

namespace {

// The run of the same letter that starts at i.
std::size_t RunLength(const std::string& s, std::size_t i) {
  std::size_t n = 1;
  while (i + n < s.size() && s[i + n] == s[i]) ++n;
  return n;
}

std::string Literal(char c) { return c == '%' ? std::string("%%") : std::string(1, c); }

}  // namespace

std::string LocalePictureToStrftime(const std::string& picture) {
  std::string out;
  std::size_t i = 0;
  while (i < picture.size()) {
    const char c = picture[i];
    if (c == '\'') {
      // Quoted text up to the closing quote; '' inside stands for one quote.
      ++i;
      // A quote that is never closed takes the rest of the picture as literal text.
      while (i < picture.size()) {
        if (picture[i] == '\'') {
          if (i + 1 < picture.size() && picture[i + 1] == '\'') {
            out += '\'';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        out += Literal(picture[i++]);
      }
      continue;
    }
    const std::size_t n = RunLength(picture, i);
    // "d. M. yyyy" becomes "%-d. %-m. %Y". A run longer than the longest listed form takes that
    // form, so "ddddd" gives "%A".
    switch (c) {
      case 'd': out += n == 1 ? "%-d" : n == 2 ? "%d" : n == 3 ? "%a" : "%A"; break;
      case 'M': out += n == 1 ? "%-m" : n == 2 ? "%m" : n == 3 ? "%b" : "%B"; break;
      case 'y': out += n == 1 ? "%-y" : n == 2 ? "%y" : "%Y"; break;
      case 'h': out += n == 1 ? "%-I" : "%I"; break;
      case 'H': out += n == 1 ? "%-H" : "%H"; break;
      case 'm': out += n == 1 ? "%-M" : "%M"; break;
      case 's': out += n == 1 ? "%-S" : "%S"; break;
      case 't': out += "%p"; break;
      case 'g': break;
      default:
        for (std::size_t k = 0; k < n; ++k) out += Literal(c);
    }
    i += n;
  }
  return out;
}
