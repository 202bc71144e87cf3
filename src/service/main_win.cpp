// kxAutostartservice.exe: the service, its installer and its debug start in one
// program. The entry point grows here.

int main(int argc, char** argv)
{
    static_cast<void>(argc);
    static_cast<void>(argv);
    return 0;
}
