/* A small library of external functions that the statement builder tests
 * load through the library search list. */

int builder_ext_add(int a, int b)
{
    return a + b;
}

double builder_ext_scale(double x, double factor)
{
    return x * factor;
}

void builder_ext_nothing(void)
{
}
