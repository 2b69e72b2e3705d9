#include <gtest/gtest.h>
#include "phi/phi_constants.h"
TEST(Smoke, Builds) { EXPECT_GT(korvat::phi().PHI, 1.6); }
