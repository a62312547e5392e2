// A library that loads but serves no classes: it exports no DllGetClassObject.
extern "C" int ComTestNoFactory()
{
    return 1;
}
