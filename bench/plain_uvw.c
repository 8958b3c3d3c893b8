/* plain_uvw.c - the speed yardstick of bench/end_to_end.sh: tavrim's job done the plain way.
 *
 * Run in a directory that holds tavrim.in, like tavrim: reads each star with fscanf, computes
 * U, V and W in long double (the x87's extended format on x86-64, as tavrim computes) with the
 * same fixed constants (src/kinematics/transform.h) and the libm's sinl and cosl, prints a progress line per star on standard output and writes the table
 * line "%25s %5.1f %5.1f %5.1f" to tavrim.out, both with CR LF line ends. Not exact: it is held
 * to tavrim's speed, never to its bytes (its own order of operations, the C library's rounding and its
 * reading of numbers, no arithmetic fault stop, a longer name is read whole).
 *
 * Build: cc -O2 -o plain_uvw bench/plain_uvw.c -lm
 */
#include <math.h>
#include <stdio.h>

/* The matrix from equatorial rectangular axes to galactic axes, row by row, and k. */
static const long double T11 = 0.06699, T12 = 0.87276, T13 = 0.48354;
static const long double T21 = 0.49273, T22 = -0.45035, T23 = 0.74458;
static const long double T31 = -0.8676, T32 = -0.18837, T33 = 0.4602;
static const long double k = 4.74057;
static const long double pi = 3.14159265358979323846L;

int main(void) {
  FILE *in = fopen("tavrim.in", "r");
  FILE *out = fopen("tavrim.out", "w");
  if (in == NULL || out == NULL) {
    perror("plain_uvw: tavrim.in or tavrim.out");
    return 1;
  }
  char name[256];
  long double alpha, delta, par, miua, miud, vel;
  fputs("\r\n\r\n\r\nComputes the galactocentric velocities of a star\r\n", stdout);
  while (fscanf(in, "%255s %Lf %Lf %Lf %Lf %Lf %Lf", name, &alpha, &delta, &par, &miua, &miud,
                &vel) == 7) {
    printf("\r\nComputing velocities for %s...", name);
    const long double a = alpha * 15.0L * pi / 180.0L, d = delta * pi / 180.0L;
    const long double sa = sinl(a), ca = cosl(a), sd = sinl(d), cd = cosl(d);
    /* The direction matrix; its element in row 3, column 2 is zero. */
    const long double A11 = ca * cd, A12 = -sa, A13 = -ca * sd;
    const long double A21 = sa * cd, A22 = ca, A23 = -sa * sd;
    const long double A31 = sd, A33 = cd;
    const long double ta = k * miua / par, td = k * miud / par;
    const long double U = (T11 * A11 + T12 * A21 + T13 * A31) * vel + (T11 * A12 + T12 * A22) * ta +
                     (T11 * A13 + T12 * A23 + T13 * A33) * td;
    const long double V = (T21 * A11 + T22 * A21 + T23 * A31) * vel + (T21 * A12 + T22 * A22) * ta +
                     (T21 * A13 + T22 * A23 + T23 * A33) * td;
    const long double W = (T31 * A11 + T32 * A21 + T33 * A31) * vel + (T31 * A12 + T32 * A22) * ta +
                     (T31 * A13 + T32 * A23 + T33 * A33) * td;
    fprintf(out, "%25s %5.1f %5.1f %5.1f\r\n", name, (double)U, (double)V, (double)W);
  }
  fclose(in);
  fclose(out);
  fputs("\r\n\r\n", stdout);
  return 0;
}
