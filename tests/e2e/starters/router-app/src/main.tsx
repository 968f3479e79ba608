import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { createHashRouter, Link, Outlet, RouterProvider } from "react-router";
import { QueryClient, QueryClientProvider, useQuery } from "@tanstack/react-query";
import { z } from "zod";

const User = z.object({ name: z.string(), age: z.number().int().positive() });
type User = z.infer<typeof User>;

async function fetchUser(): Promise<User> {
  return User.parse({ name: "Ada", age: 36 });
}

function Layout() {
  return (
    <div>
      <nav>
        <Link id="to-home" to="/">Home</Link> <Link id="to-about" to="/about">About</Link>
      </nav>
      <Outlet />
    </div>
  );
}

function Home() {
  const { data, isPending } = useQuery({ queryKey: ["user"], queryFn: fetchUser });
  const bad = User.safeParse({ name: 1, age: -1 });
  return (
    <main>
      <h1 id="home">{isPending ? "Loading" : `Hello ${data!.name}, ${data!.age}`}</h1>
      <p id="invalid">{bad.success ? "valid" : `invalid: ${bad.error.issues.length} issues`}</p>
    </main>
  );
}

function About() {
  return <h1 id="about">About page</h1>;
}

const router = createHashRouter([
  { path: "/", element: <Layout />, children: [{ index: true, element: <Home /> }, { path: "about", element: <About /> }] },
]);
const client = new QueryClient();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <QueryClientProvider client={client}>
      <RouterProvider router={router} />
    </QueryClientProvider>
  </StrictMode>,
);
