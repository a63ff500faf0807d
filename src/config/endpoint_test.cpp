#include "config/endpoint.h"

#include <gtest/gtest.h>

namespace tandrel {

TEST(Endpoint, NamesMatchExactly) {
  EXPECT_EQ(endpointNamed("avl"), Endpoint::Avl);
  EXPECT_EQ(endpointNamed("dispatch"), Endpoint::Dispatch);
  for (const char* other :
       {"", "AVL", "Avl", "Dispatch", "DISPATCH", " avl", "avl ", "dispatch\n"}) {
    EXPECT_FALSE(endpointNamed(other)) << '"' << other << '"';
  }
}

}  // namespace tandrel
