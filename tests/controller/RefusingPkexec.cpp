// Answers like pkexec when the administrator's authorisation is refused.
int main()
{
    return 126;
}
