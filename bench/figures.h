#pragma once

#include <string>
#include <vector>

// One figure taken once per pair (or once per program).
class Series {
  public:
    void add(double value) { values_.push_back(value); }
    size_t size() const { return values_.size(); }
    double median() const;
    double low() const;
    double high() const;

  private:
    std::vector<double> values_;
};

// "62.1 ms (58.0–70.2)": the median and the range; a single value alone.
std::string describe(const Series& series, const char* unit, int decimals = 1);
std::string number(double value, int decimals = 1);

// One line of the table: a figure against its baseline, and how it stands against its target.
struct Row {
    std::string what;
    std::string figure;
    std::string baseline;
    std::string comparison;
    std::string target;
    bool met = false;
};

// The rows as a Markdown table, so that the README can take it as printed.
void printTable(const std::vector<Row>& rows);
