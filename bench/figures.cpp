/*
 * Turns measured values into the text of the results table. Series works out its median and range
 * afresh from the unsorted values when asked, and gives 0 for them when empty. describe joins them
 * through number, and printTable writes finished rows without judging them: whether a target was
 * met is decided by whoever fills the Row.
 */
#include "figures.h"

#include <algorithm>
#include <cstdio>

double Series::median() const {
    if (values_.empty()) return 0;
    std::vector<double> sorted = values_;
    std::sort(sorted.begin(), sorted.end());
    const size_t middle = sorted.size() / 2;
    // Sorted values 1, 3, 8 give 3; 1, 3, 8, 10 give (3 + 8) / 2 = 5.5.
    return sorted.size() % 2 == 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

double Series::low() const {
    return values_.empty() ? 0 : *std::min_element(values_.begin(), values_.end());
}

double Series::high() const {
    return values_.empty() ? 0 : *std::max_element(values_.begin(), values_.end());
}

std::string number(double value, int decimals) {
    char text[64];
    static_cast<void>(std::snprintf(text, sizeof(text), "%.*f", decimals, value));
    return text;
}

std::string describe(const Series& series, const char* unit, int decimals) {
    std::string text = number(series.median(), decimals) + " " + unit;
    // A single value has no range to show.
    if (series.size() > 1) {
        text += " (" + number(series.low(), decimals) + "–" + number(series.high(), decimals) + ")";
    }
    return text;
}

void printTable(const std::vector<Row>& rows) {
    std::printf("| measured | figure | baseline | compared | target | result |\n|---|---|---|---|---|---|\n");
    for (const Row& row : rows) {
        std::printf("| %s | %s | %s | %s | %s | %s |\n", row.what.c_str(), row.figure.c_str(),
                    row.baseline.c_str(), row.comparison.c_str(), row.target.c_str(),
                    row.met ? "met" : "**not met**");
    }
    static_cast<void>(std::fflush(stdout));
}
