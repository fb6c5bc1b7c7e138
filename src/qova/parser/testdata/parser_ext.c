/* A small library of external functions that the parser tests import from
 * model text. */

int parser_ext_twice(int x)
{
    return 2 * x;
}

double parser_ext_half(double x)
{
    return x / 2.0;
}
