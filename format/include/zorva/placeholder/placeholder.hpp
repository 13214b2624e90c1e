// Everything a caller of the placeholder detector needs: vocabulary, options, errors, detection.
#pragma once

#include "zorva/placeholder/detector.hpp"
#include "zorva/placeholder/error.hpp"
#include "zorva/placeholder/options.hpp"
#include "zorva/placeholder/syntax.hpp"
