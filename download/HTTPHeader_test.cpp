/*
 * Checks that a default header is empty and that setting the same name twice keeps it. It also
 * checks that a copy does not follow later changes to its source, and that headers compare by name
 * and value.
 */
#include "download/HTTPHeader.h"

#include <gtest/gtest.h>

namespace {

TEST(HTTPHeader, SettersReplaceAndCopiesAreIndependent) {
    HTTPHeader h;
    EXPECT_EQ("", h.headerName());
    EXPECT_EQ("", h.headerValue());
    std::string name = "Range";
    h.setHeaderName(name);
    h.setHeaderName(name);
    h.setHeaderValue("bytes=0-1");
    HTTPHeader copy = h;
    h.setHeaderValue("bytes=2-3");
    EXPECT_EQ("Range", copy.headerName());
    EXPECT_EQ("bytes=0-1", copy.headerValue());
    EXPECT_EQ("bytes=2-3", h.headerValue());
    HTTPHeaderArray array{HTTPHeader("A", "1"), HTTPHeader("B", "2")};
    EXPECT_EQ(HTTPHeader("B", "2"), array[1]);
}

}  // namespace
