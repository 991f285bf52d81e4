/* Exports a function and a value for the library-loading tests. */
int jrx_test_native_value = 42;

int jrx_test_native_add(int a, int b) {
    return a + b;
}

const char* jrx_test_native_name(void) {
    return "first";
}
