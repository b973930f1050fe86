// Where the project lives: the doctor's issue page and About's links are formed from it.

/** The project's home on GitHub; the issue, release and policy pages lie below it. */
export const PROJECT_REPOSITORY_URL = "https://github.com/tivon/quorvex";
