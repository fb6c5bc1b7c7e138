/* A small shared library whose functions the external-function tests call
 * from model code. */
#include <stdint.h>
#include <string.h>

int ext_add(int a, int b) { return a + b; }
double ext_scale(double x, int k) { return x * k; }
unsigned char ext_positive(int x) { return x > 0; }
int ext_thousand(void) { return 1000; }

/* Sums the first n elements and doubles each of them. */
int ext_sum_double(int* a, int n)
{
    int sum = 0;
    for (int i = 0; i < n; ++i) {
        sum += a[i];
        a[i] *= 2;
    }
    return sum;
}

/* Sets d[i] = i / 2 + base. */
void ext_fill(double* d, int n, double base)
{
    for (int i = 0; i < n; ++i) d[i] = i * 0.5 + base;
}

void ext_increment(int* x) { *x += 1; }
void ext_halve(double* x) { *x /= 2; }
void ext_set(int* x, int v) { *x = v; }
int ext_length(const char* s) { return (int)strlen(s); }
int ext_first_char(const char* s) { return s[0]; }

/* A pointer value with distinct halves. */
void* ext_pointer(void) { return (void*)(uintptr_t)0x0000000700000005ull; }
/* Answers the high half of the pointer plus 10 times the low half. */
int ext_pointer_halves(void* p)
{
    uint64_t v = (uint64_t)(uintptr_t)p;
    return (int)(v >> 32) + 10 * (int)(v & 0xffffffffu);
}

/* Negates the first n flags and answers how many were set before. */
int ext_negate(unsigned char* b, int n)
{
    int set = 0;
    for (int i = 0; i < n; ++i) {
        set += b[i] != 0;
        b[i] = !b[i];
    }
    return set;
}
