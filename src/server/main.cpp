#include <iostream>

int main()
{
    std::cout << "json" << std::endl;
    return 0;
}
