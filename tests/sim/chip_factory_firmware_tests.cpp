#include "chip_test_bench.hpp"
