// Reading a listing page: pages per second for read_listing, beside the bare parse of the
// same text by MyHTML (our parser) and by gumbo (for comparison). On a shared machine run
//   listing_bench --benchmark_repetitions=15 --benchmark_enable_random_interleaving=true
//                 --benchmark_report_aggregates_only=true
// and compare the medians.
#include <benchmark/benchmark.h>
#include <gumbo.h>
#include <myhtml/api.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "scrape/listing_page.hpp"

namespace {

using namespace std::chrono_literals;

// Spreads prices from 1,00 to 2.500,99 EUR over the rows without a random source, so the page has
// the same bytes in each run. 7919 shares no factor with 250,000, so prices repeat only after
// 250,000 rows. The product is an int and overflows for i above about 271,000.
std::string price_text(int i) {
  const int cents = 100 + (i * 7919) % 250'000;
  char text[32];
  // From 1,000 euros on, the German form needs a dot between the thousands. i = 13 gives 103,047
  // cents and "1.030,47 EUR"; without %03d the middle group would shrink to "30". i = 1 gives
  // 8,019 cents and "80,19 EUR".
  if (cents >= 100'000) {
    std::snprintf(text, sizeof text, "%d.%03d,%02d EUR", cents / 100'000, cents / 100 % 1000,
                  cents % 100);
  } else {
    std::snprintf(text, sizeof text, "%d,%02d EUR", cents / 100, cents % 100);
  }
  return text;
}

// Builds the markup of one auction from its index alone. The id differs for each i, which lets the
// benchmark expect as many auctions as rows; the other values repeat with small periods.
std::string listing_row(int i) {
  const std::string id = std::to_string(100'000 + i);
  const char* colour = i % 2 == 0 ? "#ffffff" : "#f0f0f8";
  std::string row;
  row += "<tr bgcolor=\"" + std::string(colour) + "\">\n";
  row += "  <td align=\"center\" width=\"90\" class=\"pic\"><a href=\"item.php?id=" + id +
         "\"><img src=\"pics/cache/" + id +
         "_t.jpg\" width=\"80\" height=\"60\" border=\"0\" "
         "alt=\"Bild\"></a></td>\n";
  row += "  <td align=\"LEFT\" valign=\"top\"><a href=\"item.php?id=" + id +
         "\" class=\"title\">Alte M\u00FCnze Nr. " + id +
         " &ndash; Silber, sehr sch\u00F6n erhalten, mit Zertifikat</a><br>\n"
         "    <font size=\"1\" color=\"#666666\">Kategorie: <a href=\"cat.php?c=12\">Sammeln"
         "</a> &gt; <a href=\"cat.php?c=1207\">M\u00FCnzen</a> &gt; Europa</font><br>\n"
         "    <font size=\"1\">Verk\u00E4ufer: <a href=\"user.php?u=" +
         std::to_string(i % 37) + "\">haendler" + std::to_string(i % 37) + "</a> (" +
         std::to_string(i * 13 % 900) +
         ") <img src=\"images/star.gif\" width=\"10\" height=\"10\"></font><br>\n"
         "    <font size=\"1\" class=\"c" +
         std::to_string(i % 120) +
         "\">Versand nach Deutschland, "
         "\u00D6sterreich und in die Schweiz. Zahlung per \u00DCberweisung oder bar bei Abholung."
         "</font><br>\n    <font size=\"1\" color=\"#999999\">Artikelnummer " +
         id + " | eingestellt am 0" + std::to_string(1 + i % 9) +
         ".10.2019 | Standort: Berlin | "
         "R\u00FCcknahme innerhalb von 14 Tagen</font></td>\n";
  // Both parts of the time start at 10, so they have two digits without padding: hours run from 10
  // to 23, minutes from 10 to 59.
  row += "  <td align=\"center\" nowrap>" + std::to_string(i % 9) + " Tage<br>" +
         std::to_string(10 + i % 14) + ":" + std::to_string(10 + i % 50) + "</td>\n";
  row += "  <td align=\"center\"><font size=\"2\">" + std::to_string(i % 23) +
         "</font><br><font size=\"1\">Gebote</font></td>\n";
  // The cell holds a second amount, the shipping cost, beside the auction's own price.
  row += "  <td align=\"right\" nowrap><b>" + price_text(i) +
         "</b><br><font size=\"1\" color=\"#666666\">zzgl. 4,90 EUR Versand</font></td>\n";
  row += "  <td align=\"center\"><a href=\"watch.php?id=" + id +
         "\"><img src=\"images/watch.gif\" border=\"0\" title=\"Beobachten\"></a></td>\n";
  // A spacer row follows each auction, so the table has twice as many of these rows as auctions,
  // plus its header.
  row += "</tr>\n<tr><td colspan=\"6\"><img src=\"images/pixel.gif\" height=\"1\"></td></tr>\n";
  return row;
}

// A listing page of `rows` auctions in the marketplace's structure, with its chrome.
std::string listing_page(int rows) {
  // With no system identifier, this doctype puts an HTML5 parser into quirks mode.
  std::string page =
      "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\n<html><head>\n"
      "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n"
      "<title>Suche: M\u00FCnzen - Marktplatz</title>\n<style type=\"text/css\">\n";
  for (int i = 0; i < 120; ++i) {
    page += ".c" + std::to_string(i) +
            " { font-family: Verdana, Arial; font-size: " + std::to_string(8 + i % 6) +
            "pt; color: #33" + std::to_string(10 + i % 90) + "66; }\n";
  }
  page += "</style>\n<script type=\"text/javascript\">\n";
  // The bare "<" in each function is script text, which a parser must not take for the start of a
  // tag.
  for (int i = 0; i < 80; ++i) {
    page += "function f" + std::to_string(i) + "(x) { if (x < " + std::to_string(i) +
            ") { return document.getElementById('e" + std::to_string(i) + "'); } return null; }\n";
  }
  page +=
      "</script>\n</head><body bgcolor=\"#ffffff\" topmargin=\"0\">\n<table width=\"100%\">"
      "<tr><td><a href=\"/\"><img src=\"images/logo.gif\"></a></td><td align=\"right\">";
  for (int i = 0; i < 30; ++i) {
    page += "<a href=\"nav.php?p=" + std::to_string(i) + "\" class=\"nav\">Rubrik " +
            std::to_string(i) + "</a> | ";
  }
  page +=
      "</td></tr></table>\n<form action=\"search.php\"><input name=\"q\" value=\"m\u00FCnzen\">"
      "<input type=\"submit\" value=\"Suchen\"></form>\n"
      "<table width=\"100%\" cellpadding=\"2\" cellspacing=\"0\" border=\"0\">\n"
      "<tr bgcolor=\"#cccccc\" align=\"center\"><td>Bild</td><td align=\"LEFT\">Artikel</td>"
      "<td>Restzeit</td><td>Gebote</td><td>Preis</td><td></td></tr>\n";
  for (int i = 0; i < rows; ++i) page += listing_row(i);
  page += "</table>\n<p align=\"center\">";
  for (int i = 1; i <= 20; ++i) {
    page += "<a href=\"search.php?q=m%C3%BCnzen&amp;page=" + std::to_string(i) + "\">" +
            std::to_string(i) + "</a> ";
  }
  page +=
      "</p>\n<!-- footer -->\n<p><font size=\"1\">&copy; Marktplatz. Alle Angaben ohne "
      "Gew\u00E4hr.</font></p>\n</body></html>\n";
  return page;
}

// Built on the first call and then shared, so the three benchmarks work on identical bytes.
const std::string& page() {
  static const std::string text = listing_page(200);
  return text;
}

// A constant reading, so that results depending on the time cannot differ between iterations or
// runs.
bidwatch::ClockReading fixed_clock() {
  return {std::chrono::system_clock::time_point(std::chrono::seconds(1'570'276'800)), 2h};
}

// Times the whole reading, including the destruction of the returned map at the end of each
// iteration.
void BM_ReadListing(benchmark::State& state) {
  const bidwatch::WallClock clock = fixed_clock;
  const bidwatch::MarketSettings settings;
  std::size_t auctions = 0;
  for (auto _ : state) {
    const auto map = bidwatch::read_listing(page(), clock, settings);
    auctions = map.size();
    benchmark::DoNotOptimize(auctions);
  }
  // Guards against a fast but wrong reading: a rate means little if rows were lost or extra ones
  // counted. The 200 must follow the row count given in page(). Only the last iteration's count is
  // checked, which is enough as the input never changes.
  if (auctions != 200) {
    std::fprintf(stderr, "%zu auctions, %zu bytes\n", auctions, page().size());
    state.SkipWithError("the generated page did not give 200 auctions");
  }
  // One item is one page, so the items per second are pages per second.
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(page().size()));
  state.counters["page_bytes"] = static_cast<double>(page().size());
}

void BM_MyhtmlBareParse(benchmark::State& state) {
  myhtml_t* parser = myhtml_create();
  // Single mode parses in the calling thread, as gumbo does, which keeps the two comparable; the
  // benchmark's CPU time would not include work done in other threads.
  myhtml_init(parser, MyHTML_OPTIONS_PARSE_MODE_SINGLE, 1, 0);
  for (auto _ : state) {
    // The parser is set up once outside the loop, while each iteration pays for creating, filling
    // and freeing its own tree. Each tree is destroyed before the parser it was initialised with.
    myhtml_tree_t* tree = myhtml_tree_create();
    myhtml_tree_init(tree, parser);
    myhtml_parse(tree, MyENCODING_UTF_8, page().data(), page().size());
    benchmark::DoNotOptimize(myhtml_tree_get_document(tree));
    myhtml_tree_destroy(tree);
  }
  myhtml_destroy(parser);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(page().size()));
}

// Gumbo has no parser object to reuse, so each iteration allocates and frees everything. The
// output must be destroyed with the same options it was parsed with, since they carry the
// deallocator.
void BM_GumboBareParse(benchmark::State& state) {
  for (auto _ : state) {
    GumboOutput* output =
        gumbo_parse_with_options(&kGumboDefaultOptions, page().data(), page().size());
    benchmark::DoNotOptimize(output->root);
    gumbo_destroy_output(&kGumboDefaultOptions, output);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(page().size()));
}

// The unit changes only how times are printed; the rates stay per second.
BENCHMARK(BM_ReadListing)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MyhtmlBareParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GumboBareParse)->Unit(benchmark::kMillisecond);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
