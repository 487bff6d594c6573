/*
 * Turns the raw seconds and memory figures of a benchmark run into a table or CSV. Both printers
 * call build, which makes one block of rows per input and a closing ALL block, with speeds and
 * ratios still listed run by run. The printers reduce those lists through stat_of only when they
 * write a cell, so a ratio is the median of per-run ratios and not a ratio of medians. A codec
 * that failed on an input has no row there, and a figure that could not be had shows as "-", "err"
 * or an empty field.
 */
#include "report.h"

#include <algorithm>
#include <optional>
#include <string>

namespace bench {
namespace {

// One report row: a codec on an input or on the ALL aggregate.
struct Row {
  std::string input;
  std::size_t bytes = 0;
  // Points into the caller's CodecList, which must outlive the row. add_ratios also uses the
  // pointer to recognise a codec.
  const Codec* codec = nullptr;
  std::size_t compressed = 0;
  std::vector<double> comp_mbs, exp_mbs;        // per run
  std::vector<double> comp_vs_ref, exp_vs_ref;  // per run; vudo only
  MemUse comp_mem, exp_mem;
};

// Keeps one entry per run: a time of zero becomes speed 0 instead of being skipped, so positions
// still name the run. 2000000 bytes in 0.01 s give 200 MB/s.
std::vector<double> speeds(std::size_t bytes, const std::vector<double>& secs) {
  std::vector<double> v;
  for (double s : secs) v.push_back(s > 0 ? double(bytes) / s / 1e6 : 0.0);
  return v;
}

// Divides entry by entry, up to the shorter list. A zero in b, which speeds gives for a time of
// zero, has no ratio and is left out.
std::vector<double> ratios(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> v;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (b[i] > 0) v.push_back(a[i] / b[i]);
  return v;
}

std::optional<std::size_t> find(const CodecList& codecs, const std::string& id) {
  for (std::size_t i = 0; i < codecs.size(); ++i)
    if (codecs[i]->id() == id) return i;
  return std::nullopt;
}

// Rows per input, then ALL, each block in codec order.
std::vector<std::vector<Row>> build(const CodecList& codecs, const std::vector<InputResult>& results) {
  // Either may be missing from the list; the ratio columns then stay empty.
  auto vudo = find(codecs, "vudo");
  auto ref = find(codecs, "zlib:6");
  std::vector<std::vector<Row>> blocks;

  auto add_ratios = [&](std::vector<Row>& block) {
    if (!vudo || !ref) return;
    Row* v = nullptr;
    Row* z = nullptr;
    for (Row& row : block) {
      // Rows are matched by codec pointer, not by position, because dropped codecs leave no row
      // and shift those after them.
      if (row.codec == codecs[*vudo].get()) v = &row;
      if (row.codec == codecs[*ref].get()) z = &row;
    }
    if (!v || !z) return;
    v->comp_vs_ref = ratios(v->comp_mbs, z->comp_mbs);
    v->exp_vs_ref = ratios(v->exp_mbs, z->exp_mbs);
  };

  for (const InputResult& r : results) {
    std::vector<Row> block;
    for (std::size_t i = 0; i < codecs.size(); ++i) {
      // Relies on r.codecs being parallel to the codec list, with an entry even for a codec that
      // was dropped.
      const CodecResult& c = r.codecs[i];
      if (!c.ok) continue;
      Row row{r.label, r.bytes, codecs[i].get(), c.compressed, speeds(r.bytes, c.comp_s),
              speeds(r.bytes, c.exp_s), {}, {}, c.comp_mem, c.exp_mem};
      block.push_back(std::move(row));
    }
    add_ratios(block);
    blocks.push_back(std::move(block));
  }

  // ALL: only codecs that ran on every non-generated input, so totals compare.
  std::vector<Row> all;
  for (std::size_t i = 0; i < codecs.size(); ++i) {
    std::size_t bytes = 0, compressed = 0, files = 0;
    std::vector<double> comp_t, exp_t;
    MemUse comp_mem, exp_mem;  // the input that needed most
    bool complete = true;
    for (const InputResult& r : results) {
      if (r.generated) continue;
      const CodecResult& c = r.codecs[i];
      // One failed input takes the codec out of ALL, since its totals would cover fewer bytes than
      // those of the others.
      if (!c.ok) {
        complete = false;
        break;
      }
      ++files;
      bytes += r.bytes;
      compressed += c.compressed;
      // Grows the sums to the number of runs, filled with zeros, and then adds run k of this input
      // to run k of the total. Files of 1 MB in 0.01 s and 3 MB in 0.06 s give 4 / 0.07 = 57.1
      // MB/s for that run, not the 75 that averaging their speeds would give.
      comp_t.resize(std::max(comp_t.size(), c.comp_s.size()), 0.0);
      exp_t.resize(std::max(exp_t.size(), c.exp_s.size()), 0.0);
      for (std::size_t k = 0; k < c.comp_s.size(); ++k) comp_t[k] += c.comp_s[k];
      for (std::size_t k = 0; k < c.exp_s.size(); ++k) exp_t[k] += c.exp_s[k];
      // The whole MemUse is taken over, so heap, allocations and stack come from the same input.
      // One without figures totals -1, which can't beat the starting value.
      if (c.comp_mem.total() > comp_mem.total()) comp_mem = c.comp_mem;
      if (c.exp_mem.total() > exp_mem.total()) exp_mem = c.exp_mem;
    }
    // With a single file ALL would only repeat its rows.
    if (!complete || files < 2) continue;
    Row row{"ALL", bytes, codecs[i].get(), compressed, speeds(bytes, comp_t), speeds(bytes, exp_t),
            {}, {}, comp_mem, exp_mem};
    all.push_back(std::move(row));
  }
  if (!all.empty()) {
    add_ratios(all);
    blocks.push_back(std::move(all));
  }
  return blocks;
}

// f must hold exactly one conversion for a double; text beyond 63 characters is cut.
std::string fmt(const char* f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

std::string speed_cell(const Stat& s) {
  if (!s.valid) return "-";
  return fmt("%.1f", s.median) + " (" + fmt("%.1f", s.min) + "-" + fmt("%.1f", s.max) + ")";
}

std::string ratio_cell(const Stat& s) {
  if (!s.valid) return "-";
  return fmt("%.2f", s.median) + " (" + fmt("%.2f", s.min) + "-" + fmt("%.2f", s.max) + ")";
}

// Heap KiB and the number of allocations, e.g. "212.4/3".
std::string heap_cell(const MemUse& m) {
  // The failure mark -2 is tested first, as it would also pass the test for negative values and
  // show as not measured.
  if (m.heap == -2) return "err";
  if (m.heap < 0) return "-";
  return fmt("%.1f", m.heap / 1024.0) + "/" + std::to_string(m.allocs);
}

// Stack KiB of the compress and the expand call, e.g. "1.2/0.8".
std::string stack_cell(const MemUse& c, const MemUse& x) {
  auto one = [](const MemUse& m) {
    if (m.stack == -2) return std::string("err");
    return m.stack < 0 ? std::string("-") : fmt("%.1f", m.stack / 1024.0);
  };
  return one(c) + "/" + one(x);
}

// In the CSV both negative marks, not measured and failed, become an empty field.
std::string bytes_cell(long v) { return v < 0 ? std::string() : std::to_string(v); }

}  // namespace

// Takes its argument by value because it sorts it; the callers' lists must keep run order for the
// ratios. An empty list returns valid = false, which the cells show as "-".
Stat stat_of(std::vector<double> v) {
  Stat s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  // For an even count the two middle values are averaged: 1, 2, 3, 4 give 2.5.
  s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  s.min = v.front();
  s.max = v.back();
  s.valid = true;
  return s;
}

void print_table(std::FILE* out, const CodecList& codecs, const std::vector<InputResult>& results) {
  const std::vector<std::string> head = {"codec", "level", "compressed", "ratio",
                                         "comp MB/s (min-max)", "exp MB/s (min-max)",
                                         "comp / zlib-6", "exp / inflate", "comp heap KiB/n",
                                         "exp heap KiB/n", "stack KiB c/e"};
  // Text columns left-aligned, numbers right-aligned.
  const std::vector<bool> left = {true, true, false, false, true, true, true, true, false, false, false};
  for (const auto& block : build(codecs, results)) {
    // A block is empty when no codec succeeded on that input; front() below needs at least one
    // row.
    if (block.empty()) continue;
    // The heading is an ordinary row here, so the widths computed below cover it too.
    std::vector<std::vector<std::string>> rows = {head};
    for (const Row& r : block) {
      double ratio = r.compressed ? double(r.bytes) / double(r.compressed) : 0.0;
      rows.push_back({r.codec->name(), r.codec->level(), std::to_string(r.compressed),
                      fmt("%.3f", ratio), speed_cell(stat_of(r.comp_mbs)),
                      speed_cell(stat_of(r.exp_mbs)), ratio_cell(stat_of(r.comp_vs_ref)),
                      ratio_cell(stat_of(r.exp_vs_ref)), heap_cell(r.comp_mem),
                      heap_cell(r.exp_mem), stack_cell(r.comp_mem, r.exp_mem)});
    }
    std::vector<std::size_t> width(head.size(), 0);
    for (const auto& row : rows)
      for (std::size_t k = 0; k < row.size(); ++k) width[k] = std::max(width[k], row[k].size());

    const Row& first = block.front();
    std::fprintf(out, "\n%s  (%zu bytes%s)\n", first.input.c_str(), first.bytes,
                 first.input == "ALL" ? "; the files above that are not generated, total bytes / total time" : "");
    for (const auto& row : rows) {
      std::string line = " ";
      for (std::size_t k = 0; k < row.size(); ++k) {
        // Can't go negative, as width[k] is the largest size in column k over these same rows.
        std::string pad(width[k] - row[k].size(), ' ');
        line += "  ";
        line += left[k] ? row[k] + pad : pad + row[k];
      }
      while (!line.empty() && line.back() == ' ') line.pop_back();
      std::fprintf(out, "%s\n", line.c_str());
    }
  }
}

void print_csv(std::FILE* out, const CodecList& codecs, const std::vector<InputResult>& results) {
  std::fprintf(out,
               "input,bytes,codec,level,compressed,ratio,"
               "comp_mbs_median,comp_mbs_min,comp_mbs_max,exp_mbs_median,exp_mbs_min,exp_mbs_max,"
               "comp_vs_zlib6,comp_vs_zlib6_min,comp_vs_zlib6_max,"
               "exp_vs_inflate,exp_vs_inflate_min,exp_vs_inflate_max,"
               "comp_heap_bytes,comp_allocs,comp_stack_bytes,exp_heap_bytes,exp_allocs,exp_stack_bytes,"
               "runs\n");
  // The member pointer picks median, min or max, so one lambda serves all three. An invalid Stat
  // gives an empty field, which keeps the number of columns constant.
  auto num = [](const Stat& s, double Stat::*field) {
    return s.valid ? fmt("%.3f", s.*field) : std::string();
  };
  auto three = [&](const Stat& s) {
    return num(s, &Stat::median) + "," + num(s, &Stat::min) + "," + num(s, &Stat::max);
  };
  // Yields three fields in one string, as three does. The row format therefore has fewer
  // conversions than the header has names.
  auto mem = [](const MemUse& m) {
    return bytes_cell(m.heap) + "," + bytes_cell(m.allocs) + "," + bytes_cell(m.stack);
  };
  for (const auto& block : build(codecs, results)) {
    for (const Row& r : block) {
      double ratio = r.compressed ? double(r.bytes) / double(r.compressed) : 0.0;
      std::string input = r.input;
      // Quote labels that could break the row.
      if (input.find_first_of(",\"\n") != std::string::npos) {
        std::string q = "\"";
        // CSV doubles a quote inside a quoted field: the label a"b,c is written as "a""b,c".
        for (char ch : input) q += ch == '"' ? std::string("\"\"") : std::string(1, ch);
        input = q + "\"";
      }
      std::fprintf(out, "%s,%zu,%s,%s,%zu,%.4f,%s,%s,%s,%s,%s,%s,%zu\n", input.c_str(), r.bytes,
                   r.codec->name().c_str(), r.codec->level().c_str(), r.compressed, ratio,
                   three(stat_of(r.comp_mbs)).c_str(), three(stat_of(r.exp_mbs)).c_str(),
                   three(stat_of(r.comp_vs_ref)).c_str(), three(stat_of(r.exp_vs_ref)).c_str(),
                   mem(r.comp_mem).c_str(), mem(r.exp_mem).c_str(), r.comp_mbs.size());
    }
  }
}

}  // namespace bench
