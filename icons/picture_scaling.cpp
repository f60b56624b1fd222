#include "icons/picture_scaling.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace qx {

int ProportionalHeight(int width, int source_width, int source_height) {
  if (source_width == 0) throw std::domain_error("Floating point division by zero");
  const double aspect = static_cast<double>(source_width) / source_height;
  // rint rounds halves to even in the default rounding mode: 42.5 gives 42.
  const double height = std::rint(width / aspect);
  if (!(std::abs(height) <= std::numeric_limits<int>::max()))
    throw std::overflow_error("Picture height out of range for " + std::to_string(width) + " x " +
                              std::to_string(source_width) + ":" + std::to_string(source_height));
  return static_cast<int>(height);
}

bool MakesTheSamePreview(int preview_width, int source_width, int source_height, int width, int height) {
  if (source_width <= 0 || source_height <= 0 || width <= 0 || height <= 0) return false;
  const int preview_height = ProportionalHeight(preview_width, source_width, source_height);
  return width >= preview_width && height >= preview_height &&
         ProportionalHeight(preview_width, width, height) == preview_height;
}

namespace {

// The source pixels one target pixel covers along one axis and how much of
// each. Weights are in units of 1/target_size of a source pixel, so they are
// exact integers and always add up to source_size.
struct Coverage {
  int first = 0;
  std::vector<std::uint32_t> weights;
};

std::vector<Coverage> CoverageOf(int source_size, int target_size) {
  // Target pixel i spans [i * source_size, (i + 1) * source_size) and source
  // pixel j spans [j * target_size, (j + 1) * target_size), in common units.
  const std::int64_t s = source_size;
  const std::int64_t t = target_size;
  std::vector<Coverage> result(static_cast<std::size_t>(target_size));
  for (std::int64_t i = 0; i < t; ++i) {
    const std::int64_t begin = i * s;
    const std::int64_t end = begin + s;
    Coverage& coverage = result[static_cast<std::size_t>(i)];
    coverage.first = static_cast<int>(begin / t);
    for (std::int64_t j = begin / t; j * t < end; ++j) {
      const std::int64_t overlap = std::min(end, (j + 1) * t) - std::max(begin, j * t);
      coverage.weights.push_back(static_cast<std::uint32_t>(overlap));
    }
  }
  return result;
}

// value / divisor rounded to nearest, exactly. A hardware division per
// channel took most of the time; the reciprocal's estimate is at most one
// off, which one step corrects.
class RoundedDivision {
 public:
  explicit RoundedDivision(std::uint64_t divisor) : divisor_(divisor), reciprocal_(1.0 / divisor) {}

  std::uint64_t operator()(std::uint64_t value) const {
    value += divisor_ / 2;
    auto quotient = static_cast<std::uint64_t>(static_cast<double>(value) * reciprocal_);
    if (quotient * divisor_ > value)
      --quotient;
    else if ((quotient + 1) * divisor_ <= value)
      ++quotient;
    return quotient;
  }

 private:
  std::uint64_t divisor_;
  double reciprocal_;
};

void CheckSizes(const Bitmap& source, int width, int height) {
  if (source.Width() <= 0 || source.Height() <= 0 || width <= 0 || height <= 0)
    throw std::invalid_argument("Cannot stretch a picture of " + std::to_string(source.Width()) +
                                " x " + std::to_string(source.Height()) + " to " +
                                std::to_string(width) + " x " + std::to_string(height));
}

// The source rows that one target row covers, added up byte by byte with
// their weights: a row of the source format, not yet divided.
void AddRows(const Bitmap& source, const Coverage& rows, std::vector<std::uint64_t>& sums) {
  std::fill(sums.begin(), sums.end(), 0);
  int y = rows.first;
  for (const std::uint64_t weight : rows.weights) {
    const std::uint8_t* in = source.Scanline(y++);
    for (std::size_t i = 0; i < sums.size(); ++i) sums[i] += weight * in[i];
  }
}

// One target row from the row sums: blue, green and red of each target
// pixel, weighted along the row and divided by the whole weight. A grey
// pixel's one byte serves all three channels.
void SpreadRow(const std::vector<std::uint64_t>& sums, PixelFormat format,
               const std::vector<Coverage>& columns, const RoundedDivision& mean,
               std::uint8_t* out) {
  const int bytes = BytesPerPixel(format);
  const int green = format == PixelFormat::Grey8 ? 0 : 1;
  const int red = format == PixelFormat::Grey8 ? 0 : 2;
  for (const Coverage& coverage : columns) {
    const std::uint64_t* in = sums.data() + static_cast<std::size_t>(coverage.first) * bytes;
    std::uint64_t b = 0, g = 0, r = 0;
    for (const std::uint64_t weight : coverage.weights) {
      b += weight * in[0];
      g += weight * in[green];
      r += weight * in[red];
      in += bytes;
    }
    *out++ = static_cast<std::uint8_t>(mean(b));
    *out++ = static_cast<std::uint8_t>(mean(g));
    *out++ = static_cast<std::uint8_t>(mean(r));
  }
}

}  // namespace

// Down the columns first: adding whole rows runs over contiguous memory,
// and only one row of sums is ever kept.
Bitmap StretchBox(const Bitmap& source, int width, int height) {
  CheckSizes(source, width, height);
  const std::vector<Coverage> columns = CoverageOf(source.Width(), width);
  const std::vector<Coverage> rows = CoverageOf(source.Height(), height);
  // Column weights add up to the source width, row weights to the source
  // height: their product is the whole weight of every target pixel.
  const RoundedDivision mean(std::uint64_t(source.Width()) * std::uint64_t(source.Height()));
  std::vector<std::uint64_t> sums(static_cast<std::size_t>(source.Width()) *
                                  BytesPerPixel(source.Format()));
  Bitmap target;
  target.SetSize(width, height, PixelFormat::Bgr24);
  for (int y = 0; y < height; ++y) {
    AddRows(source, rows[static_cast<std::size_t>(y)], sums);
    SpreadRow(sums, source.Format(), columns, mean, target.Scanline(y));
  }
  return target;
}

}  // namespace qx
