// Tridiagonal solvers on 1-based rows: the Thomas algorithm and its two-ended
// form. The Richards columns and the groundwater line solver call them at every
// step of their schemes.
#include "model/core/numerics/tridiagonal.h"

#include <cmath>

namespace {

constexpr double pivot_fraction = 1e-13;

}  // namespace

int solve_tridiagonal(int n, const double *sub, double *diag, const double *super, double *rhs) {
    if (n < 1) return 0;
    const auto sound = [](double pivot, double scale) {
        return std::isfinite(pivot) && std::fabs(pivot) > pivot_fraction * std::fabs(scale);
    };
    double scale = diag[1];
    if (!sound(diag[1], scale) || diag[1] == 0.0) return 1;
    // Each pivot is inverted once; diag keeps the inverses for the back
    // substitution, which then multiplies.
    diag[1] = 1.0 / diag[1];
    for (int j = 2; j <= n; ++j) {
        scale = diag[j];
        const double factor = sub[j] * diag[j - 1];
        diag[j] -= (sub[j] * super[j - 1]) * diag[j - 1];  // the product first: off the chain
        rhs[j] -= factor * rhs[j - 1];
        if (!sound(diag[j], scale) || diag[j] == 0.0) return j;
        diag[j] = 1.0 / diag[j];
    }
    rhs[n] *= diag[n];
    for (int j = n - 1; j >= 1; --j) rhs[j] = (rhs[j] - super[j] * rhs[j + 1]) * diag[j];
    return 0;
}

// Both ends towards the middle row m: the two chains of pivots, each a division
// per row, run side by side, so the solve waits for about half as many divisions
// in turn. Each pivot is inverted once and checked as solve_tridiagonal checks it.
int solve_column(int n, const double *sub, double *diag, const double *super, double *rhs) {
    if (n < 3) return solve_tridiagonal(n, sub, diag, super, rhs);
    const auto invert = [&](int j, double pivot) {
        const bool sound = std::isfinite(pivot) && pivot != 0.0 &&
                           std::fabs(pivot) > pivot_fraction * std::fabs(diag[j]);
        diag[j] = 1.0 / pivot;
        return sound;
    };
    const int m = (n + 1) / 2;
    // Rows above m are eliminated downward, rows below it upward.
    int bad = invert(1, diag[1]) ? (invert(n, diag[n]) ? 0 : n) : 1;
    for (int a = 2, b = n - 1; bad == 0 && (a < m || b > m); ++a, --b) {
        if (a < m) {
            rhs[a] -= (sub[a] * diag[a - 1]) * rhs[a - 1];
            if (!invert(a, diag[a] - (sub[a] * super[a - 1]) * diag[a - 1])) bad = a;
        }
        if (b > m) {
            rhs[b] -= (super[b] * diag[b + 1]) * rhs[b + 1];
            if (!invert(b, diag[b] - (super[b] * sub[b + 1]) * diag[b + 1])) bad = b;
        }
    }
    if (bad != 0) return bad;
    rhs[m] -= (sub[m] * diag[m - 1]) * rhs[m - 1] + (super[m] * diag[m + 1]) * rhs[m + 1];
    if (!invert(m, diag[m] - (sub[m] * super[m - 1]) * diag[m - 1] -
                       (super[m] * sub[m + 1]) * diag[m + 1]))
        return m;
    rhs[m] *= diag[m];
    for (int a = m - 1, b = m + 1; b <= n; --a, ++b) {  // n - m >= m - 1 rows below
        if (a >= 1) rhs[a] = (rhs[a] - super[a] * rhs[a + 1]) * diag[a];
        rhs[b] = (rhs[b] - sub[b] * rhs[b - 1]) * diag[b];
    }
    return 0;
}
